/*
 * Turns a registry record into the view of a game, adding what the disk shows at that moment:
 * executable, status, backup count, cover and, on request, the mods with their load order and
 * update summary. A load by id reads the registry, picks the record and builds its view; summaries
 * start from a list the caller already holds and leave the mod details out. The deep mod listing
 * is a function installed at run time into a slot shared under a mutex. It must be installed
 * before mod details are asked for a game whose mods folder has something to list.
 */
#include "storage/game_view.h"

#include <mutex>
#include <system_error>

#include "base/text/address.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "storage/fs_helpers.h"
#include "storage/game_files.h"
#include "storage/game_registry.h"
#include "storage/name_helpers.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

struct ListerSlot {
    std::mutex mutex;
    ModEntryLister lister;
};

// A local static is built on first use, so an install that runs during static initialisation still
// finds a ready slot.
ListerSlot& lister_slot()
{
    static ListerSlot slot;
    return slot;
}

// Hands out a copy, so the mutex is free again before the listing runs: a long listing does not
// hold up an install, and keeps the lister it started with.
ModEntryLister installed_lister()
{
    auto& slot = lister_slot();
    std::lock_guard guard(slot.mutex);
    return slot.lister;
}

bool exists_at(fs::path const& path)
{
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as existing. A path
    // that cannot be examined counts as missing.
    auto const status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

// Entries that the mod list never shows: hidden names (the sidecar database
// among them) and the manager's own folders.
bool never_listed(fs::directory_entry const& entry)
{
    auto const name = trim_text(utf8_lossy(entry.path().filename().string()));
    if (name.empty() || name.front() == '.')
        return true;
    std::error_code ec;
    // Only a folder (or a link to one) is left out by a managed name; a plain file with the same
    // name still counts as something to list.
    return entry.is_directory(ec) && managed_subfolder_name(name).has_value();
}

// A folder that is missing or holds nothing the list would show lists as
// empty without the deep listing.
Result<bool> lists_empty(fs::path const& mods_dir)
{
    // Checked first because opening a missing folder would be reported as an error rather than as
    // an empty list.
    if (!exists_at(mods_dir))
        return true;
    std::error_code ec;
    fs::directory_iterator it(mods_dir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        if (!never_listed(*it))
            return false;
    }
    return true;
}

Result<std::vector<model::ModListEntry>> list_mod_entries(
    fs::path const& mods_dir, std::vector<std::string> const& load_order, SidecarMap const& records)
{
    // Comes before the lister is fetched, so a game with nothing to list gets its view even when
    // no lister is installed.
    if (TRY(lists_empty(mods_dir)))
        return std::vector<model::ModListEntry> {};
    auto lister = installed_lister();
    if (!lister)
        return fail_text("该功能尚未构建：list_mod_entries");
    return lister(mods_dir, load_order, records);
}

// Read only; a byte-order mark is not passed over, it makes the read fail.
Result<std::optional<model::UpdateDetectionSummary>> read_update_summary(fs::path const& mods_dir)
{
    auto const path = mods_dir / "misc" / "Update.json";
    if (!exists_at(path))
        return std::optional<model::UpdateDetectionSummary> {};
    auto text = TRY(read_file(path));
    if (!is_valid_utf8(text))
        return fail_text("stream did not contain valid UTF-8");
    auto file = TRY(model::read_sidecar_update_file(text));
    return std::optional(model::update_detection_summary(file));
}

struct ModDetailsPart {
    std::vector<std::string> load_order;
    std::optional<model::UpdateDetectionSummary> update_detection;
    std::vector<model::ModListEntry> mods;
};

Result<ModDetailsPart> mod_details_of(model::UserGame const& game)
{
    ModDetailsPart part;
    if (!game.mods_dir) {
        part.load_order = game.mod_order;
        return part;
    }
    fs::path const mods_dir(*game.mods_dir);
    // The records come first because both the load order and the listing are worked out from them.
    // A failure in any of these steps fails the whole view.
    auto records = TRY(load_all_sidecars(mods_dir, game.id));
    part.update_detection = TRY(read_update_summary(mods_dir));
    part.load_order = ordered_names_or_fallback(records, game.mod_order);
    part.mods = TRY(list_mod_entries(mods_dir, part.load_order, records));
    return part;
}

model::GameStatus status_of(model::UserGame const& game, bool executable_found)
{
    if (game.install_dir && exists_at(fs::path(*game.install_dir)) && executable_found)
        return model::GameStatus::Ready;
    // Asks only whether a path is recorded, not whether it exists: a game whose install folder was
    // deleted is Partial, and one with no recorded path is Missing.
    if (game.install_dir || game.mods_dir || game.saves_dir)
        return model::GameStatus::Partial;
    return model::GameStatus::Missing;
}

}

void install_mod_entry_lister(ModEntryLister lister)
{
    auto& slot = lister_slot();
    std::lock_guard guard(slot.mutex);
    slot.lister = std::move(lister);
}

// The fallback is taken whole or not at all: a single key from the records is enough to leave it
// unused.
std::vector<std::string> ordered_names_or_fallback(SidecarMap const& records, std::vector<std::string> const& fallback)
{
    auto keys = keys_in_sequence_order(records);
    if (keys.empty())
        return fallback;
    return keys;
}

// The argument is ignored: every stored mode, or none, gives the same tag.
std::string normalize_mod_management_mode(std::optional<std::string> const&)
{
    return std::string(model::kLegacySourceTag);
}

std::optional<std::string> drop_missing_local_cover_path(std::string_view reference)
{
    auto const trimmed = trim_text(reference);
    if (trimmed.empty())
        return std::nullopt;
    // References of any other kind are passed on trimmed, with no check that they lead anywhere.
    if (address_kind(trimmed) != AddressKind::Local)
        return trimmed;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(trimmed), ec))
        return trimmed;
    log::get("korvel_lib::mod_manager")->warn("drop missing local cover path: {}", log::outside(trimmed));
    return std::nullopt;
}

Result<model::GameView> build_game_view(StorageContext const& context, model::UserGame const& game, ModDetails details)
{
    model::GameView view;
    if (details == ModDetails::With) {
        auto part = TRY(mod_details_of(game));
        view.load_order = std::move(part.load_order);
        view.update_detection = std::move(part.update_detection);
        view.mods = std::move(part.mods);
    } else {
        // This is the registry's order, which can differ from the one a view with mod details
        // takes from the sidecar records.
        view.load_order = game.mod_order;
    }

    std::optional<fs::path> executable;
    if (game.install_dir)
        executable = resolve_game_executable(fs::path(*game.install_dir), game.executable_hint);
    if (executable)
        view.executable_path = path_to_string(*executable);
    view.status = status_of(game, executable.has_value());

    // A failed listing (an id that is no folder name, an unreadable store)
    // shows as no backups rather than hiding the game.
    auto backups = list_save_backups(context, game.id);
    view.backup_count = backups ? backups->size() : 0;

    // Only the view loses a missing cover; the record keeps its path, so the cover shows again
    // once the file is back.
    if (auto cover = trimmed_or_none(game.cover_image_path))
        view.cover_image_path = drop_missing_local_cover_path(*cover);

    view.id = game.id;
    view.name = game.name;
    view.launcher_hint = game.launcher_hint;
    view.launch_level = game.launch_level;
    view.mod_storage_key = game.mod_storage_key;
    // The kind is read from the notes text, so an edit that removes the marker turns the game into
    // a Local one.
    view.source_kind = game.notes.find(kLegacySyncMarker) != std::string::npos ? model::GameSourceKind::LegacySync
                                                                               : model::GameSourceKind::Local;
    view.executable_hint = game.executable_hint;
    view.default_mod_path = game.default_mod_path;
    view.default_save_path = game.default_save_path;
    view.description = game.description;
    view.notes = game.notes;
    view.install_dir = game.install_dir;
    view.mods_dir = game.mods_dir;
    view.saves_dir = game.saves_dir;
    return view;
}

// Ids are compared exactly, and the first of several equal ones wins.
Result<model::UserGame> find_game_by_id(std::vector<model::UserGame> const& games, std::string_view game_id)
{
    for (auto const& game : games)
        if (game.id == game_id)
            return game;
    return fail_text(std::string(kGameNotFound));
}

namespace {

Result<model::GameView> load_view(StorageContext const& context, std::string_view game_id, ModDetails details)
{
    model::UserGame game;
    {
        // The load takes and releases the registry lock itself and may rename mods folders, so the
        // record must be picked from its result. The inner scope frees the full list before the
        // slower disk work of the view.
        auto games = TRY(load_user_games(context));
        game = TRY(find_game_by_id(games, game_id));
    }
    return build_game_view(context, game, details);
}

}

Result<model::GameView> load_game_view(StorageContext const& context, std::string_view game_id)
{
    return load_view(context, game_id, ModDetails::With);
}

Result<model::GameView> load_game_view_basic(StorageContext const& context, std::string_view game_id)
{
    return load_view(context, game_id, ModDetails::Without);
}

Result<std::vector<model::GameView>> collect_game_summaries(
    StorageContext const& context, std::vector<model::UserGame> const& games)
{
    std::vector<model::GameView> views;
    views.reserve(games.size());
    // Without mod details the build has no failing step; adding one there would let a single bad
    // game fail the whole list.
    for (auto const& game : games)
        views.push_back(TRY(build_game_view(context, game, ModDetails::Without)));
    return views;
}

}
