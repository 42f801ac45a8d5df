#pragma once

// What the game box asks of the machine: where its data folder and its own
// executable are, the clock, a pause and the starting of programs. The
// program makes it from the one machine its main() builds; tests pass their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::gamebox {

inline constexpr char kIdentifier[] = "com.zub.gamebox";

struct GameboxEnvironment {
    // The roaming application-data folder (without the identifier).
    std::function<Result<std::filesystem::path>()> roaming_app_data;
    // The running program's own path.
    std::function<Result<std::filesystem::path>()> executable_path;
    // Milliseconds since 1970-01-01 UTC.
    std::function<std::int64_t()> now_ms;
    std::function<void(std::chrono::milliseconds)> pause;
    // Starts the mod manager shipped beside the program.
    std::shared_ptr<platform::Processes const> processes;

    static GameboxEnvironment from(platform::Machine const& machine);
};

// `<roaming app data>/com.zub.gamebox`, or the path service's error text.
Result<std::filesystem::path> app_data_dir(GameboxEnvironment const& env);

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(std::filesystem::path const& path);
std::string lossy_utf8(std::string_view bytes);

}
