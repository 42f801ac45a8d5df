#pragma once

// Editing a mod already in a game's mods folder: its texts, its install
// target and, from an update archive, file or folder, its content. An enabled
// mod is taken out of the game first and deployed again at the end. The new
// content is made ready beside the mod, on the mods folder's volume, and put
// in place by renames, so the old content is there until the new one is. The
// caller holds the game's write lock.

#include "base/result.h"
#include "library/game_view.h"
#include "library/mod_import.h"
#include "model/command_inputs.h"
#include "model/game_answers.h"

namespace korvel::library {

Result<model::GameView> update_mod_info(
    ImportSetup const& setup, model::UpdateModInfoInput const& input, ModEntryLister const& lister = list_mod_entries);

// The install folder override as stored: an absolute one with "\" between
// its parts, a relative one in normal form; none when nothing is left.
std::optional<std::string> stored_install_target_dir(
    std::optional<std::string> const& dir, std::optional<std::string> const& path_type);

}
