#pragma once

// The name keys by which a game is matched against installed games and names
// its candidate save folders: its letters and digits, lower-cased.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/unicode.h"

namespace korvel::games {

// The distinct non-empty keys of the name and then the launcher hint.
std::vector<std::string> game_name_keys(std::string_view name, std::optional<std::string> const& launcher_hint);

// Keys of up to 4 bytes match only exactly; longer ones also as a part of the
// other key, so "fallout4" matches "Fallout 4 VR".
bool name_matches_keys(std::string_view text, std::vector<std::string> const& keys);

}
