#pragma once

// Numbered names for a game's pak files: the name template ("z_{n:3}_mod.pak"),
// which files a rule takes, the highest number a folder already holds, and
// the map of which names each mod was given.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::deploy {

struct PakNameTemplate {
    std::string prefix;
    std::string suffix;
    // Digits the number is zero-padded to; 0 pads nothing.
    std::uint32_t width = 0;

    bool operator==(PakNameTemplate const&) const = default;
};

// Mod key to the pak file names given to that mod, in the order given.
using PakAssignmentMap = std::map<std::string, std::vector<std::string>>;

// Only the first "{n...}" is a placeholder. Widths that no name could be
// formatted with (above 65535) are refused here rather than at deployment.
Result<PakNameTemplate> parse_pak_name_template(std::string_view name_template);

std::string format_pak_name(PakNameTemplate const& name_template, std::uint32_t number);

// "*" takes every name, "*.ext" names with that last extension, anything
// else the whole name; letter case ignored, a blank pattern takes none.
bool pak_pattern_matches(std::string_view file_name, std::string_view pattern);

// The highest number among the folder's names that fit the template exactly
// (case-sensitive, exact width when there is one); 0 when none fit or the
// folder cannot be listed.
std::uint32_t max_existing_pak_number(std::filesystem::path const& folder, PakNameTemplate const& name_template);

// An empty list removes the mod's entry.
void record_pak_assignment(PakAssignmentMap& map, std::string const& mod_key, std::vector<std::string> names);
void forget_pak_assignment(PakAssignmentMap& map, std::string const& mod_key);

}
