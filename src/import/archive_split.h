#pragma once

// Cutting a source that holds several mods into mod units by the game's
// single-mod-archive rules: a pattern names a folder every mod carries, or an
// extension whose files each are, or mark, one mod.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/import_rules.h"

namespace korvel::import {

struct ArchivePattern {
    enum class Kind { Name,
        Extension };
    Kind kind = Kind::Name;
    // Lower-cased; an extension pattern begins with '.'.
    std::string text;

    bool operator==(ArchivePattern const&) const = default;
};

std::optional<ArchivePattern> parse_archive_pattern(std::string_view text);

// The rules' patterns in the form apply_import_rules takes ("*.pak" as ".pak").
std::vector<std::string> prepare_patterns(std::vector<model::ImportSingleModArchiveRule> const& rules);

// The unit paths ('/' between parts, "" for the folder itself); empty when
// the rules do not split the tree.
std::vector<std::string> apply_import_rules(std::vector<std::string> const& dirs,
    std::vector<std::string> const& files, std::vector<std::string> const& patterns);

Result<std::vector<std::string>> split_source_by_rules(
    std::filesystem::path const& source, std::vector<model::ImportSingleModArchiveRule> const& rules);

struct SingleModArchiveRuleCheck {
    std::uint32_t unit_count = 0;
    bool matched = false;
    std::string reason;
};

SingleModArchiveRuleCheck evaluate_single_mod_archive_rules(std::vector<std::string> const& dirs,
    std::vector<std::string> const& files, std::vector<model::ImportSingleModArchiveRule> const& rules);

}
