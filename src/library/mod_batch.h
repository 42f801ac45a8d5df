#pragma once

// Switching a list of one game's mods on or off, or deleting them. A mod with
// a record is deployed into (or taken out of) the game and switched in its
// record; a mod without one is switched by renaming it to or from its
// ".disabled" form; in a game bound to a Paradox game the mods without an
// install mode go through the launcher's files. A failed name does not stop
// the others; the batch then fails with one line per failed name.
//
// Every name is checked as one path component before it touches the disk.
// The game's `modOrder` follows every rename and delete, written after each
// name by read-change-write of the registry, so that changes to other games
// meanwhile stand. Enabling a name in its ".disabled" form renames it first,
// so that its record key, its file and the list agree. The caller holds the
// game's write lock.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/game_view.h"
#include "library/locked_commands.h"
#include "library/paradox_pass.h"
#include "model/game_answers.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::library {

inline constexpr std::string_view kDisabledModSuffix = ".disabled";

// Blanks around and letter case ignored; "不支持的批量操作，只允许 enable / disable / delete。" otherwise.
Result<ModBatchAction> parse_batch_action(std::string_view text);

// One trailing ".disabled" (exact bytes) dropped.
std::string strip_disabled_suffix(std::string_view name);

// "Enable", "Disable", "Delete".
std::string_view batch_action_log_name(ModBatchAction action);

// The order in which a disable or delete takes mods out: the most recently
// enabled first; among equal times the mod without a place in the list
// first, then the highest place; last, names in descending byte order.
std::vector<std::string> uninstall_order(std::vector<std::string> names, storage::SidecarMap const& records,
    std::vector<model::ModListEntry> const& mods);

struct ModBatchContext {
    storage::StorageContext storage;
    ParadoxPassContext paradox;
    ModEntryLister lister = list_mod_entries;

    static ModBatchContext from(platform::Machine const& machine);
};

// The batch over a view the caller loaded; the view's mod list follows every
// name that succeeded (its new file name and state, or its removal), so a
// caller that switches mod after mod need not list the folder again. Lines
// the user is owed beyond success ("已将 {n} 个被改动的文件移到 {folder}")
// go to `told`; a failed batch ends its text with them.
Result<void> run_mod_batch_action_on(ModBatchContext const& context, model::GameView& view,
    std::vector<std::string> const& file_names, ModBatchAction action, std::vector<std::string>* told = nullptr);

Result<void> run_mod_batch_action(ModBatchContext const& context, std::string_view game_id,
    std::vector<std::string> const& file_names, ModBatchAction action, std::vector<std::string>* told = nullptr);

// The game's view as a batch of these names needs it: its folders, its load
// order, and list entries for the named mods alone (by name and load-order
// place). Reads no record but those of the names and no mod's folder.
Result<model::GameView> load_batch_view(
    storage::StorageContext const& context, std::string_view game_id, std::vector<std::string> const& file_names);

// The body as the commands hand it to their wrappers.
ModBatchRun mod_batch_run(ModBatchContext const& context, std::string game_id);

// The commands' conflict step: the game's conflicts recomputed and stored.
ConflictRecompute conflict_recompute(storage::StorageContext const& context);

}
