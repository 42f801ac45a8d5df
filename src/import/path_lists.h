#pragma once

// Element rules of the path lists that rule matching, unit splitting and
// install plans build, one helper per rule, so every caller filters and
// joins alike. Each keeps the order of its input.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "import/install_plan.h"
#include "base/text/path_text.h"

namespace korvel::import {

using SegmentList = std::vector<std::string>;

std::vector<std::string> collect_rule_paths(std::vector<SegmentList> const& paths);

// Normalised; texts that normalise to nothing are dropped.
std::vector<std::string> normalize_rule_paths(std::vector<std::string> const& texts);

// The parent of every path ("" for a top-level one), except the given text.
void collect_parent_dirs(std::vector<SegmentList> const& paths, std::string_view except, std::set<std::string>& parents);

// Every target placed below the base folder as resolve_rule_target_dir does.
Result<std::vector<InstallPlanFile>> collect_plan_items(std::vector<InstallPlanFile> files, std::string_view base,
    std::string_view path_type, std::optional<std::string> const& absolute_root,
    PathFlavour flavour = kNativeFlavour);
Result<std::vector<std::string>> collect_plan_paths(std::vector<std::string> folders, std::string_view base,
    std::string_view path_type, std::optional<std::string> const& absolute_root,
    PathFlavour flavour = kNativeFlavour);

}
