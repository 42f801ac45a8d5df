#pragma once

// Zipped backups of a game's saves folder, kept in the game's folder under
// `backups` of the storage root. An archive is written as "<name>.zip.tmp" and
// renamed when complete, so a failed backup never lists as one. A restore
// reads and checks the whole archive into a folder beside the saves folder
// before it touches the saves, so a damaged archive loses nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

// "<name>-存档-<YYYYMMDD_HHMMSS>.zip" in the clock's local time now; a name
// that cannot be a file name becomes "存档".
std::string save_backup_file_name(std::string_view game_name, Clock const& clock);

Result<model::MessageResult> create_save_backup_impl(
    storage::StorageContext const& context, std::string_view game_id, Clock const& clock);

// Removes every archive after the newest `keep_latest`.
Result<model::MessageResult> prune_save_backups_impl(
    storage::StorageContext const& context, std::string_view game_id, std::uint64_t keep_latest);

// Restores an archive into the saves folder (merged, or replacing it). The
// saves it replaces are backed up first, tagged "恢复前自动备份" in the
// archive's name, unless an existing backup holds exactly them.
Result<model::MessageResult> restore_save_backup_impl(storage::StorageContext const& context,
    std::string_view game_id, std::string_view backup_path, bool overwrite, Clock const& clock);

// The wait and the clock of a delete, replaceable so that tests need not
// wait; its file calls go through the context's file layer.
struct BackupRemoval {
    std::function<void(std::chrono::milliseconds)> pause;
    Clock const* clock = nullptr;

    static BackupRemoval from(platform::Machine const& machine);
};

// ".pending-delete-<seconds>-<first 20 characters of the stem><extension>".
std::string pending_delete_name(std::filesystem::path const& target, Clock::WallTime now);

// Deletes one archive of a game's backups folder (a path anywhere else is
// refused); a file that cannot be removed twice is moved aside under a
// pending-delete name, which the next start sweeps.
Result<model::MessageResult> delete_save_backup(
    storage::StorageContext const& context, std::string_view backup_path, BackupRemoval const& removal);

// Removes what interrupted deletes and backups left in the backups folders.
void sweep_pending_backup_deletes(storage::StorageContext const& context);

}
