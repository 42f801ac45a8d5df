/*
 * Builds the record shown for a game by copying its stored fields and adding what the disk says at
 * that moment. build_game_view does the work; load_game_view_basic feeds it one game looked up by
 * id, and collect_game_summaries a whole list. Inside it the executable is resolved first, because
 * the status depends on it. Problems with backups or the cover are turned into a zero or an absent
 * field, so one bad game does not spoil a list.
 */
#include "games/game_view.h"

#include <system_error>

#include "base/text/address.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_files.h"
#include "storage/game_registry.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a link counts as present even when its target is gone.
bool exists_at(fs::path const& path)
{
    std::error_code ec;
    auto const status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

// Ready needs an install folder on disk and a found executable. Partial asks just whether some
// folder is recorded, so a game whose install folder was deleted drops from Ready to Partial, not
// to Missing.
model::GameStatus status_of(model::UserGame const& game, bool executable_found)
{
    if (game.install_dir && exists_at(fs::path(*game.install_dir)) && executable_found)
        return model::GameStatus::Ready;
    if (game.install_dir || game.mods_dir || game.saves_dir)
        return model::GameStatus::Partial;
    return model::GameStatus::Missing;
}

}

std::string normalize_mod_management_mode(std::optional<std::string> const&)
{
    return std::string(model::kLegacySourceTag);
}

// The answer is the trimmed text, not the reference as stored. Only local paths are looked up on
// disk; other kinds are returned without being fetched or checked.
std::optional<std::string> drop_missing_local_cover_path(std::string_view reference)
{
    auto const trimmed = trim_text(reference);
    if (trimmed.empty())
        return std::nullopt;
    if (address_kind(trimmed) != AddressKind::Local)
        return trimmed;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(trimmed), ec))
        return trimmed;
    log::get("korvel_lib::mod_manager")->warn("drop missing local cover path: {}", log::outside(trimmed));
    return std::nullopt;
}

model::GameView build_game_view(storage::StorageContext const& context, model::UserGame const& game)
{
    model::GameView view;
    view.load_order = game.mod_order;

    std::optional<fs::path> executable;
    // Without an install folder there is nothing to join the hint to, so the executable stays
    // empty and the status cannot be Ready.
    if (game.install_dir)
        executable = resolve_game_executable(fs::path(*game.install_dir), game.executable_hint);
    if (executable)
        view.executable_path = path_to_string(*executable);
    view.status = status_of(game, executable.has_value());

    // A failed listing (an id that is no folder name, an unreadable store)
    // shows as no backups rather than hiding the game.
    auto backups = list_save_backups(context, game.id);
    view.backup_count = backups ? backups->size() : 0;

    if (auto cover = trimmed_or_none(game.cover_image_path))
        view.cover_image_path = drop_missing_local_cover_path(*cover);

    view.id = game.id;
    view.name = game.name;
    view.launcher_hint = game.launcher_hint;
    view.launch_level = game.launch_level;
    view.mod_storage_key = game.mod_storage_key;
    // The source kind is read from the notes text: removing the marker from a game's notes turns
    // it into a Local one.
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

Result<model::UserGame> find_game_by_id(std::vector<model::UserGame> const& games, std::string_view game_id)
{
    for (auto const& game : games)
        if (game.id == game_id)
            return game;
    return fail_text(std::string(kGameNotFound));
}

Result<model::GameView> load_game_view_basic(storage::StorageContext const& context, std::string_view game_id)
{
    // The chosen game is copied out, so the full list can be released at the end of the block,
    // before the view is built from disk.
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(find_game_by_id(games, game_id));
    }
    return build_game_view(context, game);
}

// Each view may walk an install folder and list backups, so the cost grows with the number of
// games.
Result<std::vector<model::GameView>> collect_game_summaries(
    storage::StorageContext const& context, std::vector<model::UserGame> const& games)
{
    std::vector<model::GameView> views;
    views.reserve(games.size());
    for (auto const& game : games)
        views.push_back(build_game_view(context, game));
    return views;
}

}
