#pragma once

// What is left of mods whose files are gone from the mods folder: their
// records, their backup folders, optionally the files they once placed in the
// game, and their names in the stored load order.
//
// An orphan that still has files deployed is taken out of the game first, as
// any uninstall is (its originals put back from its backups), and only then
// do its record and backups go. One whose backups still hold originals that
// another enabled mod keeps covered stays, marked hidden, until that mod
// leaves. A residual file goes only while it is a file or link in a folder a
// deployment may write, is still what the orphan placed there, and no other
// enabled mod claims it.

#include <string_view>

#include "base/result.h"
#include "library/game_view.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

// Reads only, without the game's lock; the database creation or legacy
// migration that looking the game up may need runs as its write step.
Result<model::OrphanScanResult> inspect_orphan_sidecars(storage::StorageContext const& context,
    std::string_view game_id, ModEntryLister const& lister = list_mod_entries);

// The caller holds the game's write lock.
Result<model::OrphanCleanupResult> cleanup_orphan_sidecars(storage::StorageContext const& context,
    std::string_view game_id, bool clean_game_root, ModEntryLister const& lister = list_mod_entries);

}
