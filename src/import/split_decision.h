#pragma once

// Whether a folder looks like one mod, like a group of distinct mods to be
// imported one by one, or like something the user has to judge; from its
// layout alone, without the game's rules.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace korvel::import {

struct ImportSplitDecision {
    std::optional<std::string> group_name;
    std::uint32_t unit_count = 0;
    std::string decision; // "single", "split" or "ambiguous"
    std::string reason;

    bool operator==(ImportSplitDecision const&) const = default;
};

Result<ImportSplitDecision> decide_import_split(std::filesystem::path const& path);

}
