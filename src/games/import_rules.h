#pragma once

// Checking and tidying a game's import and install rules before anything
// stores them (adding or editing a game, the rules editor), and storing them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/import_rules.h"
#include "base/text/path_text.h"
#include "storage/storage_root.h"

namespace korvel::games {

// The trimmed value, or the fallback when nothing is left.
std::string trimmed_or_fallback(std::string value, std::string_view fallback);

// "absolute" for any ASCII case of it (trimmed), else "relative".
std::string normalize_path_type(std::string_view text);
// The rel-path form with a leading "*." made ".".
std::string normalize_rel_path_no_dot(std::string_view text);
// Trimmed; in absolute mode an absolute text keeps its place with the
// flavour's separators, anything else becomes a normalised relative text.
std::string normalize_rule_target_path(std::string_view target, std::string_view path_type,
    PathFlavour flavour = kNativeFlavour);
// The one relative target folder the folder rules name, when exactly one.
std::optional<std::string> relative_rule_target_dirs(std::vector<model::ImportFolderRule> const& rules);

// The baseline rules in their stored form, or the first rule's failure. On
// POSIX a rule is absolute only with a leading "/": a drive-letter text is a
// relative text with a colon, and a UNC text names no share here.
Result<std::vector<model::PureBaselineRule>> validate_pure_baseline_rules(
    std::vector<model::PureBaselineRule> rules, PathFlavour flavour = kNativeFlavour);

Result<model::ImportInstallRules> normalize_import_rules(model::ImportInstallRules rules);

// Whether the rules say anything worth an entry in import-rules.json.
bool rules_have_content(model::ImportInstallRules const& rules);

// Normalises, stores under the game id (or drops the entry when the rules say
// nothing) and answers the rules as stored.
Result<model::ImportInstallRules> save_import_rules(
    storage::StorageContext const& context, std::string const& game_id, model::ImportInstallRules rules);

}
