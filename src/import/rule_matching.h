#pragma once

// Which folder and extension rules of a game would place files of a source,
// where, and how many files each would route: what the preview shows before
// an import. Reads no file.

#include <cstdint>
#include <string>
#include <vector>

#include "model/import_rules.h"

namespace korvel::import {

struct ImportRuleMatch {
    std::string rule_kind; // "folder" or "extension"
    std::string rule_label;
    std::string source_path;
    std::string target_dir;
    std::string path_type;
    std::uint64_t file_count = 0;

    bool operator==(ImportRuleMatch const&) const = default;
};

// Extension matches first, then folder matches, each in the byte order of
// their keys; a later rule with the same key replaces an earlier one.
std::vector<ImportRuleMatch> match_import_rules(
    std::vector<std::string> const& files, std::vector<std::string> const& dirs, model::ImportInstallRules const& rules);

}
