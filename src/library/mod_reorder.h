#pragma once

// A new load order for a game: kept twice, as the game's `modOrder` in the
// registry and as 1-based sequence numbers in the sidecar records of the
// listed mods. The sequence numbers go in one transaction before the
// registry is written; the registry is changed by read-change-write under its
// lock, so that changes to other games meanwhile stand. Nothing is undone
// when a later step fails.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/game_view.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

// The order applied to the game of the view (which names its mods folder);
// answers the game's view built afresh.
Result<model::GameView> apply_mod_order(storage::StorageContext const& context, model::GameView const& view,
    std::vector<std::string> const& ordered_file_names, ModEntryLister const& lister = list_mod_entries);

Result<model::GameView> reorder_mods(storage::StorageContext const& context, std::string_view game_id,
    std::vector<std::string> const& ordered_file_names, ModEntryLister const& lister = list_mod_entries);

}
