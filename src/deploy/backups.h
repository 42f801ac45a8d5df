#pragma once

// Copies of the game files a mod replaces, kept under the storage root as
// mod-replacements/<game id>/<mod file name>/<set>/..., one set per enable.
// A copy is made new (never over an existing file, never through a link) and
// is on the disk, with its folder entry, before the original is cleared; a set
// that a record or an open journal still names is never removed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/placement.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

inline constexpr std::string_view kModReplacementsFolder = "mod-replacements";

// <storage root>/mod-replacements/<game id>/<file name>, both names checked.
Result<std::filesystem::path> mod_backups_dir(
    storage::StorageContext const& context, std::string_view game_id, std::string_view file_name);

// The place of a replaced file inside a set: a relative target as it is; an
// absolute one below "absolute" with its colons dropped and "\" as "/"
// (D:\Saves\a.cfg → absolute/D/Saves/a.cfg).
std::string backup_relative_path(std::string_view planned_target);

// The places of one set's backups, each given out once: a second target that
// would land on a place already given (a relative "absolute/x" beside the
// absolute "/x") gets "<place>~2", "<place>~3", ...
class BackupPlaces {
public:
    std::string claim(std::string_view planned_target);

private:
    std::set<std::string> m_taken;
};

// The name of a new set: the enable time in Unix seconds, "<secs>-2", ... when
// a set of that second is still there.
Result<std::string> new_backup_set_name(FileLayer& files, std::filesystem::path const& mod_dir, std::uint64_t unix_secs);

// Copies the file at `target` to `backup` (made new, its missing folders
// made); the copy's file system is noted in `sync`, which the caller flushes
// before any original is cleared. A file with no other link on the backup's device
// is linked instead: the backup then is the very file, its bytes and identity,
// and no byte is copied. Answers false when the target has gone meanwhile
// (logged); a target that is not a regular file fails. The folder entry is
Result<bool> back_up_file(FileLayer& files, std::filesystem::path const& target, std::filesystem::path const& backup,
    SyncBatch& sync);

// Whether some record names a backup inside `folder`.
bool is_referenced(std::filesystem::path const& folder, std::vector<std::filesystem::path> const& referenced_backups);

// Every backup path the records name.
std::vector<std::filesystem::path> referenced_backups(storage::SidecarMap const& records);

// Removes the mod's backup sets that no record and no open journal names; the
// sets still named stay. `extra` holds backup paths named elsewhere (a journal).
Result<void> clear_mod_replacements(storage::StorageContext const& context, std::string_view game_id,
    std::string_view file_name, std::vector<std::filesystem::path> const& referenced);

}
