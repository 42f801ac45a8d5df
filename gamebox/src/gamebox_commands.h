#pragma once

// `gamebox_invoke_handler`: the game box's four commands, matched exactly by
// name, arguments decoded by key, each run to its end on the calling thread.

#include <optional>
#include <string>

#include "base/command_port.h"
#include "gamebox_environment.h"

namespace korvel::gamebox {

// Nothing when the name is not one of ours: the host then answers its own not-found text.
std::optional<CommandAnswer> gamebox_invoke_handler(GameboxEnvironment const& env, std::string const& name,
    std::string const& body);

std::string command_not_found_text(std::string const& name);

}
