#pragma once

// The conflicts a game's deployments hold: two mods conflict when both
// deployed a file or a replaced folder to one place in the game. They are
// worked out from the records alone (installed files and replaced roots) and
// stored in <mods>/conflicts/conflicts.json, which the page reads back
// without computing anything. Each distinct set of owners is one conflict;
// it names no file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "model/conflict_records.h"
#include "model/game_answers.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// A target as one text with '/' between its parts: relative to the root when
// it lies below it (compared part by part, letter case counting), else the
// whole path with every '\' turned into '/'.
std::string conflict_key(std::string_view path, std::optional<std::filesystem::path> const& root);

// One conflict per distinct owner list of `owners_by_key` that names two mods
// or more, found at its first key in the map's order.
using OwnersByKey = std::map<std::string, std::vector<std::string const*>>;
std::vector<model::ModConflict> conflicts_by_owner_set(OwnersByKey const& owners_by_key);

// The conflicts of the records, owners in the order of `load_order` (mods
// outside it after, by key), conflicts by their owner lists. `install_dir` is
// the root of the keys.
std::vector<model::ModConflict> compute_persisted_conflicts(std::vector<std::string> const& load_order,
    std::optional<std::filesystem::path> const& install_dir, storage::SidecarMap const& records);

// Replaces <mods>/conflicts/conflicts.json whole (temp file, flush, rename):
// a failed write leaves the old file.
Result<void> write_persisted_conflicts(FileLayer& files, std::filesystem::path const& mods_dir,
    std::vector<model::ModConflict> const& conflicts);

// The conflicts last stored for the game, as stored: none when it has no mods
// folder or nothing was stored yet; a file that does not read answers the
// read's or the JSON reader's own text.
Result<std::vector<model::ModConflict>> read_persisted_conflicts(
    storage::StorageContext const& context, std::string_view game_id);

// Recomputes and writes the game's conflicts from the records of its mods
// folder (the view's mods folder, install folder and load order). A game
// without a mods folder, or whose folder is missing, is left alone. The
// caller holds the game's write lock; a caller whose own work succeeded logs
// a failure here and keeps its answer.
Result<void> recompute_persisted_conflicts(storage::StorageContext const& context, model::GameView const& game);

// The same for a game id (its view read afresh): the form the locked commands
// run after a successful body.
Result<void> recompute_persisted_conflicts_for(storage::StorageContext const& context, std::string_view game_id);

}
