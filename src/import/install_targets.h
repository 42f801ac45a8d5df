#pragma once

// Where one file or folder of a mod lands under a game's import rules, and the
// roots a mod's own install settings name. Pure functions of their arguments:
// targets are texts, relative ones ("/"-separated, below the game's install
// folder) or absolute ones in the flavour's form. On this system a Windows
// path text where a real folder is needed fails instead of landing somewhere
// odd.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/sidecar_records.h"
#include "base/text/path_text.h"

namespace korvel::import {

// The segments of the normalised relative text.
std::vector<std::string> rel_path_segments(std::string_view text);

// Whether some non-blank selection entry ends with the candidate or is an
// ending of it, segment-wise; an empty or blank list selects everything.
bool rule_path_selected(std::vector<std::string> const& selection, std::string_view candidate);

struct FolderRuleMatch {
    model::ImportFolderRule const* rule = nullptr;
    std::size_t index = 0;
};

// The deepest selected segment named by a folder rule; the earlier rule on
// equal depth. Wildcard rules ("*") never match by name.
std::optional<FolderRuleMatch> match_folder_rule(std::vector<std::string> const& segments,
    std::vector<model::ImportFolderRule> const& rules, std::vector<std::string> const& selection);

std::string join_rule_relative(std::string_view target_dir, std::string_view relative);

// The path below a wildcard rule's folder: repeats of the folder and leading
// "mods" segments dropped.
std::string wildcard_rule_tail(std::string_view target_dir, std::string_view relative);

Result<std::string> resolve_rule_target_dir(std::string_view target_dir, std::string_view relative,
    std::string_view path_type, std::optional<std::string> const& absolute_base,
    PathFlavour flavour = kNativeFlavour);

Result<std::string> folder_rule_target(std::string_view target_dir, std::string_view segment, std::string_view tail,
    std::string_view path_type, std::optional<std::string> const& absolute_base,
    PathFlavour flavour = kNativeFlavour);

// Folder rule, else extension rule, else wildcard rule, else the default root.
Result<std::optional<std::string>> resolve_file_install_target(std::string_view relative_path,
    model::ImportInstallRules const& rules, std::vector<std::string> const& selection,
    std::optional<std::string> const& absolute_base, std::optional<std::string> const& default_root,
    PathFlavour flavour = kNativeFlavour);

// The root a mod's "absolute"-type installs go below: its quick app path
// (absolute, or below the saves folder), else the game's saves folder.
Result<std::optional<std::string>> resolve_install_target_dir(model::GameView const& game,
    model::SidecarModMetadata const& mod, PathFlavour flavour = kNativeFlavour);

// The trimmed install target folder of an "absolute"-type mod, refused when it
// has another system's form; none for another type or a blank folder.
Result<std::optional<std::string>> absolute_type_target(
    model::SidecarModMetadata const& mod, PathFlavour flavour = kNativeFlavour);

// The explicit folder, else an absolute install target of an absolute-type mod.
Result<std::optional<std::string>> mod_install_target_root(model::SidecarModMetadata const& mod,
    std::optional<std::string> const& explicit_folder, PathFlavour flavour = kNativeFlavour);

// A path text in the form targets are compared by: absolute ones with the
// flavour's separators, relative ones normalised.
std::string canonical_target_text(std::string_view target, PathFlavour flavour = kNativeFlavour);

}
