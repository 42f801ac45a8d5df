#pragma once

// What the machine offers Windows mods: whether `dotnet` runs and which
// runtimes it lists (`dotnet --list-runtimes`, under a time limit, so a hung
// program cannot stall the startup checks). `isWindows` tells the truth.

#include <chrono>
#include <string>
#include <vector>

namespace korvel::platform {

struct RuntimeDiagnostics {
    bool isWindows = false;
    bool dotnetAvailable = false;
    bool desktopRuntime8Installed = false;
    std::vector<std::string> runtimes;
};

inline constexpr std::chrono::milliseconds kDotnetProbeLimit {std::chrono::seconds(10)};

// Never fails: a missing, failing or hung `dotnet` reads as not available.
RuntimeDiagnostics get_windows_runtime_diagnostics(std::chrono::milliseconds time_limit = kDotnetProbeLimit);

}
