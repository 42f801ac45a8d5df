#pragma once

// The .NET runtimes the machine offers Windows mods: the lines that
// `dotnet --list-runtimes` prints, under a time limit, so a hung program
// cannot stall the startup checks.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace korvel::platform {

inline constexpr std::chrono::milliseconds kDotnetProbeLimit {std::chrono::seconds(10)};

// None when `dotnet` is missing from the machine's PATH, fails or hangs; else
// one entry a printed line.
std::optional<std::vector<std::string>> list_dotnet_runtimes(
    Processes const& processes, std::chrono::milliseconds time_limit = kDotnetProbeLimit);

}
