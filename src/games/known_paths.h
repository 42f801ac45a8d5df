#pragma once

// What the add-game form is offered in one call: the executable, install
// folder and launch level found in the Steam or Epic libraries, and an
// existing save folder, with two messages for the user. Never fails.

#include "model/command_inputs.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

model::DetectedGamePaths detect_known_game_paths(
    storage::StorageContext const& context, model::DetectKnownGamePathsInput const& input);

}
