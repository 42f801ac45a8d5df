#pragma once

// Starts the mod manager shipped beside the game box (`mod_manager/korvel`),
// with no arguments and its own folder as working folder, and lets it go: it
// runs in a session of its own, is reaped when it ends, and outlives us.

#include <filesystem>

#include "base/result.h"
#include "gamebox_environment.h"

namespace korvel::gamebox {

inline constexpr char kModManagerFolder[] = "mod_manager";
inline constexpr char kModManagerProgram[] = "korvel";

std::filesystem::path mod_manager_program(std::filesystem::path const& executable);

Result<void> launch_mod_manager(GameboxEnvironment const& env);

}
