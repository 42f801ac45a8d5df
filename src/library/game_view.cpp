#include "library/game_view.h"

#include <system_error>

#include "platform/folders.h"
#include "base/atomic_file.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "storage/game_registry.h"
#include "games/game_view.h"
#include "games/managed_mods.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// Entries that the mod list never shows: hidden names (the sidecar database
// among them) and the manager's own folders.
bool never_listed(fs::directory_entry const& entry)
{
    auto const name = trim_text(utf8_lossy(entry.path().filename().string()));
    if (name.empty() || name.front() == '.')
        return true;
    std::error_code ec;
    return entry.is_directory(ec) && games::managed_subfolder_name(name).has_value();
}

// A folder that is missing or holds nothing the list would show lists as
// empty without the deep listing.
Result<bool> lists_empty(fs::path const& mods_dir)
{
    if (!platform::path_entry_exists(mods_dir))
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

Result<std::vector<model::ModListEntry>> entries_of(fs::path const& mods_dir, std::vector<std::string> const& load_order,
    storage::SidecarMap const& records, ModEntryLister const& lister)
{
    if (TRY(lists_empty(mods_dir)))
        return std::vector<model::ModListEntry> {};
    return lister(mods_dir, load_order, records);
}

// Read only; a byte-order mark is not passed over, it makes the read fail.
Result<std::optional<model::UpdateDetectionSummary>> read_update_summary(fs::path const& mods_dir)
{
    auto const path = mods_dir / "misc" / "Update.json";
    if (!platform::path_entry_exists(path))
        return std::optional<model::UpdateDetectionSummary> {};
    auto text = TRY(read_file(path));
    TRY(require_utf8(text));
    auto file = TRY(model::read_sidecar_update_file(text));
    return std::optional(model::update_detection_summary(file));
}

struct ModDetailsPart {
    std::vector<std::string> load_order;
    std::optional<model::UpdateDetectionSummary> update_detection;
    std::vector<model::ModListEntry> mods;
};

Result<ModDetailsPart> mod_details_of(model::UserGame const& game, ModEntryLister const& lister)
{
    ModDetailsPart part;
    if (!game.mods_dir) {
        part.load_order = game.mod_order;
        return part;
    }
    fs::path const mods_dir(*game.mods_dir);
    auto records = TRY(storage::load_all_sidecars(mods_dir, game.id));
    part.update_detection = TRY(read_update_summary(mods_dir));
    part.load_order = ordered_names_or_fallback(records, game.mod_order);
    part.mods = TRY(entries_of(mods_dir, part.load_order, records, lister));
    return part;
}

}

Result<std::vector<model::ModListEntry>> list_mod_entries(
    fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
{
    return fail_text("该功能尚未构建：list_mod_entries");
}

std::vector<std::string> ordered_names_or_fallback(storage::SidecarMap const& records, std::vector<std::string> const& fallback)
{
    auto keys = storage::keys_in_sequence_order(records);
    if (keys.empty())
        return fallback;
    return keys;
}

Result<model::GameView> build_game_view(
    storage::StorageContext const& context, model::UserGame const& game, ModEntryLister const& lister)
{
    // The details come first: when they fail, nothing of the plain view is worked out.
    auto part = TRY(mod_details_of(game, lister));
    auto view = games::build_game_view(context, game);
    view.load_order = std::move(part.load_order);
    view.update_detection = std::move(part.update_detection);
    view.mods = std::move(part.mods);
    return view;
}

Result<model::GameView> load_game_view(
    storage::StorageContext const& context, std::string_view game_id, ModEntryLister const& lister)
{
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    return build_game_view(context, game, lister);
}

}
