#pragma once

// Reading the process environment. Values are raw bytes; callers that need
// text check them for valid UTF-8 themselves.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

std::optional<std::string> env_var(std::string_view name);

}
