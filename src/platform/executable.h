#pragma once

// Where the running program lives.

#include <filesystem>
#include <optional>

namespace korvel::platform {

std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> executable_dir();

}
