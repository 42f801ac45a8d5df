#pragma once

// The game's view with mod details: the view of storage plus the load order,
// the update-check summary and the mod list. Besides what the plain view
// reads, it reads the sidecar database, misc/Update.json and the mods folder;
// their failures fail the view with their own texts. Every writer of a game's
// mods answers this view.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/game_records.h"
#include "library/mod_list.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::library {

// The deep listing of a mods folder that shows entries.
using ModEntryLister = std::function<Result<std::vector<model::ModListEntry>>(
    std::filesystem::path const& mods_dir, std::vector<std::string> const& load_order, storage::SidecarMap const& records)>;

Result<model::GameView> build_game_view(storage::StorageContext const& context, model::UserGame const& game,
    ModEntryLister const& lister = list_mod_entries);

// Reads user_games.json afresh and builds the game's view with mod details.
Result<model::GameView> load_game_view(storage::StorageContext const& context, std::string_view game_id,
    ModEntryLister const& lister = list_mod_entries);

}
