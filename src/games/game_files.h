#pragma once

// What a game view works out from a game's folders: where its executable is
// and which save backups it has.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

// The hint joined to the install folder when that exists; else the first file
// of a depth-first walk (four levels, links not entered) whose name equals the
// hint ignoring ASCII case. Never fails.
std::optional<std::filesystem::path> resolve_game_executable(
    std::filesystem::path const& install_dir, std::string_view executable_hint);

// <storage root>/backups/<game id>, created when missing. The id must be one
// plain folder name.
Result<std::filesystem::path> save_backups_dir(storage::StorageContext const& context, std::string_view game_id);

// The game's *.zip archives, newest first, those without a time last.
// A backups-folder entry as a backup when its extension is "zip" in any
// letter case; a time before 1970 is left out.
std::optional<model::SaveBackupEntry> save_backup_entry_from_dir_entry(std::filesystem::directory_entry const& entry);
Result<std::vector<model::SaveBackupEntry>> list_save_backups(storage::StorageContext const& context, std::string_view game_id);

}
