#pragma once

// The analysis of a game's mods: the files every listed mod consists of, and
// the groups of enabled mods that write one game file. A mod writes the
// targets of its install plan and the targets its record says it deployed;
// two targets are one file when their keys (relative to the install folder,
// '/'-separated) differ at most in ASCII letter case, as on Windows.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/mod_import.h"
#include "model/conflict_records.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/mod_answers.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

// The files of a folder mod (sorted relative texts), or the mod's own name
// for a file mod.
Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod);

// The targets one mod writes.
struct ModTargets {
    std::string file_name;
    std::vector<std::string> keys;
};

// One conflict per distinct set of owners of a key (keys compared
// lower-cased); conflicts in byte order of their owner lists joined by line
// feeds. Owners keep the order of `mods`.
std::vector<model::ModConflict> find_mod_conflicts(std::vector<ModTargets> mods);

// The entries of the listed mods and the conflicts of the enabled ones. Each
// enabled mod's record is taken from `records` (by its key; none when absent)
// and its plan built from the game, the rules and the saves folder; the
// plan's walk of the mod gives its files too, so each mod is walked once.
// The mods are analysed on several threads, each game folder listed once for
// all of them; the answer is the one of analysing them in turn (the failure
// of the first failing mod in the list, when one fails).
struct ListedModsAnalysis {
    std::vector<model::ModAnalysisEntry> entries;
    std::vector<model::ModConflict> conflicts;
};
Result<ListedModsAnalysis> analyze_listed_mods(model::GameView const& game, std::filesystem::path const& mods_dir,
    std::vector<model::ModListEntry> const& listed, storage::SidecarMap const& records,
    model::ImportInstallRules const& rules);

// The whole command: the folder synced (a write step that gives way while a
// writer holds the game), listed by names in the order from before the sync
// (the deep list's entries, without its look inside each mod),
// analysed, and the conflicts stored as the game's persisted conflicts
// (skipped, too, while the game is busy). A game without a mods folder is
// answered empty and nothing is written.
Result<model::GameModsAnalysis> analyze_game_mods(ImportSetup const& setup, std::string const& game_id);

}
