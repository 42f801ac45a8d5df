#pragma once

// The mods folder the program manages for a game whose user chose none
// (<storage root>/mods/<game name>), the folder an import writes into, the
// canonical names of the manager's own sub-folders, and the per-game record
// in the app data folder's `configs`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/game_records.h"
#include "storage/storage_root.h"

namespace korvel::games {

Result<std::filesystem::path> ensure_managed_mods_dir(storage::StorageContext const& context, std::string_view name);

// The game's mods folder, created; a game without one gets the managed folder
// recorded in the registry and its per-game record.
Result<std::string> resolve_import_mods_dir(storage::StorageContext const& context, std::string_view game_id);

// The name without its "0001_" order prefix (four digits, then spaces, "-"
// or "_"), when it has one.
std::string strip_sequence_prefix(std::string_view name);

// The canonical name of a manager's own sub-folder ("misc", "orders",
// "metadata", "conflicts") that the name stands for, with an order prefix or
// ".disabled" allowed.
std::optional<std::string> managed_subfolder_name(std::string_view name);

// "0001_orders" becomes "orders" unless "orders" exists already.
Result<void> normalize_manager_folder_names(std::filesystem::path const& mods_dir);
// Whether normalize_manager_folder_names would rename anything: readers that
// hold no lock take the game's lock for the rename only when it is due.
Result<bool> manager_folder_names_need_repair(std::filesystem::path const& mods_dir);

// The key of the game's per-game record: its storage key when not blank, else its id.
std::string legacy_config_key(model::UserGame const& game);
// <app data>/configs/<key>.json; the key must pass the file-name check.
Result<std::filesystem::path> legacy_game_config_path(storage::StorageContext const& context, model::UserGame const& game);
Result<void> save_legacy_game_config(storage::StorageContext const& context, model::UserGame const& game);

}
