#pragma once

// Checking and tidying a game's import and install rules before anything
// stores them (adding or editing a game, the rules editor), and storing them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "model/import_rules.h"
#include "base/text/path_text.h"
#include "games/saves_folder.h"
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

// The folders a baseline rule may name: folders below the install folder and
// the saves folder (or the saves folder itself). A rule empties or rewrites
// its folder, so nothing else may be named.
struct BaselineRuleRoots {
    std::optional<std::filesystem::path> install;
    std::optional<std::filesystem::path> saves;
};

// The roots of a game with these folders (blank texts are none).
BaselineRuleRoots baseline_rule_roots(std::optional<std::string> const& install_dir,
    std::optional<std::string> const& saves_dir);

// Validated rules held to their roots: an absolute rule below the install
// folder is kept relative to it, one in the saves folder stays absolute, any
// other absolute rule (the install folder itself included) is refused.
Result<std::vector<model::PureBaselineRule>> place_pure_baseline_rules(
    std::vector<model::PureBaselineRule> rules, BaselineRuleRoots const& roots);

// The root a placed rule lies in and the rule's folder.
struct PlacedBaselineFolder {
    std::filesystem::path root;
    std::filesystem::path folder;
};
Result<PlacedBaselineFolder> baseline_rule_folder(model::PureBaselineRule const& rule, BaselineRuleRoots const& roots);

// Refuses a rule folder that is the file system's root or a top-level or
// system folder, lies in the storage root, or is or holds the storage root or
// the home folder. `shown` is the text the message quotes.
Result<void> check_baseline_folder_protected(
    storage::StorageContext const& context, std::filesystem::path const& folder, std::string_view shown);

// Refuses a rule folder whose way from its root passes a link (the root
// included), naming the link; the folder itself may be a link.
Result<void> check_no_link_to_baseline_folder(FileLayer& files, PlacedBaselineFolder const& placed);

Result<model::ImportInstallRules> normalize_import_rules(model::ImportInstallRules rules);

// The rules' baseline rules placed in the game's folders, each folder checked
// against the protected ones (a rule in the saves folder also against the
// places no saves folder may be, and the saves folder itself): what a save stores.
Result<model::ImportInstallRules> hold_baseline_rules(storage::StorageContext const& context,
    model::ImportInstallRules rules, BaselineRuleRoots const& roots, SavesFolderGame const& game);

// A rule folder that lies in the saves folder, checked with the saves folder
// against the places no saves folder may be.
Result<void> check_rule_in_saves_folder(storage::StorageContext const& context, SavesFolderGame const& game,
    PlacedBaselineFolder const& placed, BaselineRuleRoots const& roots);

// Whether the rules say anything worth an entry in import-rules.json.
bool rules_have_content(model::ImportInstallRules const& rules);

// Normalises, holds the baseline rules to the game's folders, stores under the game id (or drops the entry when the rules say
// nothing) and answers the rules as stored.
Result<model::ImportInstallRules> save_import_rules(
    storage::StorageContext const& context, std::string const& game_id, model::ImportInstallRules rules);

}
