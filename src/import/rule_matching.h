#pragma once

// Which folder and extension rules of a game would place files of a source,
// where, and how many files each would route: what the preview shows before
// an import. Reads no file.

#include <cstdint>
#include <string>
#include <vector>

#include "model/import_rules.h"
#include "model/mod_answers.h"

namespace korvel::import {

using model::ImportRuleMatch;

// Extension matches first, then folder matches, each in the byte order of
// their keys; a later rule with the same key replaces an earlier one.
std::vector<ImportRuleMatch> match_import_rules(
    std::vector<std::string> const& files, std::vector<std::string> const& dirs, model::ImportInstallRules const& rules);

}
