/*
 * Extends the plain view from games::build_game_view with the load order, the update summary and
 * the mod entries. load_game_view finds the game by id and hands it to build_game_view, which has
 * mod_details_of gather the details. The records read there serve twice, first for the load order
 * and then, with that order, for the lister. A failure along the way is returned in place of a
 * partly filled view.
 */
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

// Read only; a byte-order mark is not passed over, it makes the read fail.
Result<std::optional<model::UpdateDetectionSummary>> read_update_summary(fs::path const& mods_dir)
{
    // A missing file means no summary and is no failure; one that is there but cannot be read, is
    // not UTF-8 or does not parse is an error.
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
    // Without a mods folder the stored order stands as it is, and the summary and the mod list
    // stay empty.
    if (!game.mods_dir) {
        part.load_order = game.mod_order;
        return part;
    }
    fs::path const mods_dir(*game.mods_dir);
    auto records = TRY(storage::load_all_sidecars(mods_dir, game.id));
    part.update_detection = TRY(read_update_summary(mods_dir));
    part.load_order = ordered_names_or_fallback(records, game.mod_order);
    part.mods = TRY(lister(mods_dir, part.load_order, records));
    return part;
}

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
        // The full list of games lives only in this block; just the one found is kept while the
        // view is built.
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    return build_game_view(context, game, lister);
}

}
