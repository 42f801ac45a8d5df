#pragma once

// How a mod's files reach the game folder.

#include <optional>
#include <string_view>

namespace korvel::deploy {

enum class DeploymentMode { Copy,
    HardLink };

// "copy" or "hard_link", ASCII letters in any case, blanks around ignored.
std::optional<DeploymentMode> parse_deployment_mode(std::string_view text);

}
