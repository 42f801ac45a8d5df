#pragma once

// The read-only check of one game's set-up: whether its install, mods and
// saves folders exist and whether an executable was found, with a warning
// for the page per problem. The startup checks run it for every game.

#include <string_view>

#include "base/result.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

// Fails only when the game cannot be looked up ("未找到对应的游戏。").
Result<model::GameSetupCheck> validate_game_setup(storage::StorageContext const& context, std::string_view game_id);

// The check of a view already built.
model::GameSetupCheck check_game_setup(model::GameView const& view);

}
