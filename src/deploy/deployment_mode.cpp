/*
 * Maps mode text to its enum value by exact comparison once normalised.
 */
#include "deploy/deployment_mode.h"

#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace korvel::deploy {

std::optional<DeploymentMode> parse_deployment_mode(std::string_view text)
{
    std::string mode = ascii_lower(trim_text(text));
    if (mode == "copy")
        return DeploymentMode::Copy;
    if (mode == "hard_link")
        return DeploymentMode::HardLink;
    // Blank text, or a recorded "symbolic_link", also ends here without a default.
    return std::nullopt;
}

}
