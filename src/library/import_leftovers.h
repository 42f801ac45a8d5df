#pragma once

// What imports cut off by a crash or a kill leave behind: the extraction
// folders in the storage root's work folders, the extraction folder of a pack
// import beside its mods folder, and the empty folder an archive import made
// for its mod before the kill (which would push the retry to "<name>_1").

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::library {

// Whether `entry` in a mods folder is an empty folder that no record
// describes: what a cut-off import made, never a mod.
Result<bool> is_left_empty_folder(FileLayer& files, SQLite::Database& db, std::filesystem::path const& entry);

// Run at start-up, before any command: removes the leftovers above (the
// empty folders only in the managed mods folders under the storage root),
// each game's under its write lock, and says what it removed in the log.
// Answers the failures, one sentence each.
std::vector<std::string> settle_import_leftovers(storage::StorageContext const& context);

}
