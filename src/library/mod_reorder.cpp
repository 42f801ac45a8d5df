/*
 * Normalizes the requested names once and hands that one list to both the sidecar numbering and
 * the registry entry, then builds the answer from the game as the registry update left it, not
 * from the view passed in.
 */
#include "library/mod_reorder.h"

#include <algorithm>

#include "games/game_view.h"
#include "games/managed_mods.h"
#include "library/mod_order.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

Result<model::GameView> apply_mod_order(storage::StorageContext const& context, model::GameView const& view,
    std::vector<std::string> const& ordered_file_names, ModEntryLister const& lister)
{
    auto const order = normalize_ordered_names(ordered_file_names);
    // Without a mods folder the numbering is skipped, yet the order still reaches the registry.
    if (view.mods_dir) {
        fs::path const mods_dir(*view.mods_dir);
        TRY(games::normalize_manager_folder_names(mods_dir));
        TRY(storage::write_mod_sequence_numbers(mods_dir, order));
    }
    model::UserGame game;
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        auto it = std::ranges::find(games, view.id, &model::UserGame::id);
        // The view was loaded earlier, so its game is looked up again in the current list.
        if (it == games.end())
            return fail_text(std::string(games::kGameNotFound));
        it->mod_order = order;
        // Copied out here because the iterator is local to the callback.
        game = *it;
        return {};
    }));
    return build_game_view(context, game, lister);
}

Result<model::GameView> reorder_mods(storage::StorageContext const& context, std::string_view game_id,
    std::vector<std::string> const& ordered_file_names, ModEntryLister const& lister)
{
    auto view = TRY(load_game_view(context, game_id, lister));
    return apply_mod_order(context, view, ordered_file_names, lister);
}

}
