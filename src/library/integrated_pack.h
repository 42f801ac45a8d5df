#pragma once

// Swapping a game's whole mods folder for an integrated pack. The pack is
// unpacked and laid out beside the mods folder (same parent, so every move
// is a rename on one volume), the game's deployments are taken out, the old
// folder is renamed aside and the new one into its place, and its records
// are made fit for this machine; only then does the old folder go. A failure
// after the game was touched puts the old folder back and enables again what
// was enabled. A journal written before the first rename lets the next start
// finish or undo a swap that a crash cut off. Runs under the game's write
// lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pack_extract.h"
#include "base/result.h"
#include "library/game_view.h"
#include "library/pack_sidecar.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

// The two bodies of deployment the swap calls inside the lock it holds.
struct PackDeployment {
    // Takes every deployment of the game out of the game folder.
    std::function<Result<void>(model::GameView const& game)> restore_environment;
    std::function<Result<void>(model::GameView const& game, std::filesystem::path const& mods_dir,
        std::string const& file_name)>
        enable_mod;
};

struct IntegratedPackSetup {
    storage::StorageContext context;
    PackDeployment deployment;
    archive::PackLimits limits;
    std::string password = std::string(archive::configured_pack_password());
    ModEntryLister lister = list_mod_entries;
    // The reconciliation of the new mods folder; every caller hands in its own.
    ExistingModsSync sync;
};

// "integrated-pack-<ns>-<pid>-<n>": new for every run, also for two runs in
// one instant.
std::string unique_work_name(storage::StorageContext const& context);

// The one folder when the pack holds exactly one and no content file beside
// it (read-me files do not count); else the extract folder itself.
Result<std::filesystem::path> find_pack_root(FileLayer& files, std::filesystem::path const& extract_dir);

// Unpacks into the extract folder (which exists), copies the pack root's
// content into `new_dir` and checks that something importable arrived.
Result<void> extract_integrated_pack(std::filesystem::path const& pack, std::filesystem::path const& extract_dir,
    std::string_view format, std::filesystem::path const& new_dir, archive::PackExtractSetup const& setup);

Result<model::MessageResult> import_integrated_mod_pack(
    IntegratedPackSetup const& setup, std::string const& game_id, std::string const& source_path);

// What a swap left behind when it was cut off: the old folder back where the
// records were not made fit yet, else the old folder's removal finished. The
// caller holds the game's write lock; nothing to do without a journal.
Result<void> settle_pack_swap(storage::StorageContext const& context, std::string_view game_id);

// At start-up, before any command is taken: every open swap journal, each
// under its game's write lock. Answers the failures, one text per game.
std::vector<std::string> settle_pack_swaps(storage::StorageContext const& context);

}
