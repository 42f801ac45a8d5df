#pragma once

// The two mod-list commands of a game. The quick list comes from the records
// and syncs the folder only while the database holds no record; the deep list
// always syncs and then lists the folder. The sync is the list's write step:
// it runs under the game's write lock, taken only when free, so a list never
// waits behind a long import; when the lock is held, the list answers from
// what it read and the next call syncs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "deploy/install_modes.h"
#include "games/paradox_games.h"
#include "library/mod_import.h"
#include "library/mod_sync.h"
#include "model/mod_answers.h"

namespace korvel::library {

enum class ModListDepth { Quick,
    Deep };

// The sync as a reader's write step: none when another operation held the
// lock and the sync was skipped, else what the sync answered. Callers that
// ask while a sync of the same folder runs share that run: they wait for its
// result rather than start their own or answer without it, so the requests a
// screen makes at once reconcile a folder of new mods once.
// The condition, looked at again once the lock is held, tells whether the sync
// still has to run then.
enum class SyncWhen { Always,
    NoRecords,
    FolderHasNewEntries };
std::optional<Result<std::size_t>> sync_when_lock_free(ImportSetup const& setup, std::string const& game_id,
    std::filesystem::path const& mods_dir, SyncTranslation translation, SyncWhen when = SyncWhen::Always);

// The folder's records as no sync is writing them: a sync of the folder that
// runs now, or begins while they are read, is waited for and the records read
// again. A folder whose database is not made yet has none (the read makes
// nothing: that is the sync's write).
Result<storage::SidecarMap> records_between_syncs(std::string const& game_id, std::filesystem::path const& mods_dir);

// Whether the folder holds an entry the sync would record or bring back: one
// listing of the folder against the records, nothing read inside a mod.
Result<bool> folder_needs_sync(std::filesystem::path const& mods_dir, storage::SidecarMap const& records);

// The sync when the folder needs one (as above); none, without the lock, when
// it does not, as when the sync gave way: the records stand as they were read.
std::optional<Result<std::size_t>> sync_if_needed(ImportSetup const& setup, std::string const& game_id,
    std::filesystem::path const& mods_dir, storage::SidecarMap const& records, SyncTranslation translation);

// How many syncs of a mods folder this process has run so far.
std::uint64_t mods_folder_syncs_run();

Result<std::vector<model::ModListEntry>> get_game_mods(
    ImportSetup const& setup, std::string const& game_id, ModListDepth depth);

// For a game in Paradox mode: every entry without an install mode of its own
// takes its enabled state from the launcher's dlc_load.json.
void apply_paradox_enabled_state(games::ParadoxPlaces const& places, games::ParadoxGame const& game,
    std::filesystem::path const& mods_dir, std::vector<model::ModListEntry>& entries,
    deploy::InstallModeMap const& install_modes, std::string_view game_id);

}
