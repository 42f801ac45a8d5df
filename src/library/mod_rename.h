#pragma once

// Renaming a mod and copying it under a new name, each with its sidecar
// record. A mod is an entry directly inside its game's mods folder; its
// record is keyed by the name less one ".disabled". Both run under the
// game's write lock (the command frame takes it).
//
// A copy is a new mod that has never been deployed: it claims none of the
// original's placed files, backups or created folders, carries no catalogue
// id and starts switched off, so switching it or deleting it can never touch
// what the original put into the game.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

Result<model::MessageResult> rename_mod(storage::StorageContext const& context, std::string_view game_id,
    std::string const& file_name, std::string const& new_file_name);

Result<model::MessageResult> duplicate_mod(storage::StorageContext const& context, std::string_view game_id,
    std::string const& file_name, std::string const& new_file_name);

// Moves the record of `file_name`'s key to `new_file_name`'s key in one
// transaction, replacing a record stored there; no record is a success.
// Legacy records of the folder are taken in first, so none is left under the
// old name.
Result<void> rename_sidecar_row(std::filesystem::path const& mods_dir, std::string_view game_id,
    std::string_view file_name, std::string_view new_file_name);

// Every entry equal to `old_name` becomes `new_name`.
void replace_name_in_list(std::vector<std::string>& names, std::string_view old_name, std::string const& new_name);

}
