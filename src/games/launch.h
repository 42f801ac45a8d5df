#pragma once

// Starting a managed game from its install folder and executable hint. On
// Linux a native program or script with the run bit starts directly in its
// own folder; a Windows program of a Steam game starts through Steam
// (steam://rungameid/<app id>); another Windows program runs under wine when
// that is installed. Nothing is waited for and nothing is recorded.

#include <string_view>

#include "base/result.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

Result<model::LaunchGameResult> launch_game(storage::StorageContext const& context, std::string_view game_id);

}
