#pragma once

// A mod's install plan: which of its files go where in the game and which
// game folders its own folders need. Computed on demand from the game, the
// mod's record and the game's rules; it reads the disk and writes nothing.
//
// Targets are texts: relative ones ("/"-separated) lie below the game's
// install folder, absolute ones stand for themselves. A target below a known
// root (install folder, saves folder, the mod's install root) is the path as
// found on disk: existing components are matched without regard to letter
// case, as Windows games expect, so two mods naming Data/X.esp and data/x.esp
// meet on one target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "games/path_lookup.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/mod_answers.h"
#include "model/sidecar_records.h"

namespace korvel::import {

// Texts, not paths: a path keeps a list of its parts beside its text, many
// times the text's size, and a plan may hold a great many files.
struct InstallPlanFile {
    // The file in the mod's folder.
    std::string source_path;
    // Below the mod's folder, as the walk found it.
    std::string relative_path;
    std::string target_path;

    bool operator==(InstallPlanFile const&) const = default;
};

struct InstallPlan {
    // In byte order of the relative paths, so plans are stable across file systems.
    std::vector<InstallPlanFile> files;
    // Distinct target folders of the mod's own folders, by canonical text.
    std::vector<std::string> target_dirs;
};

Result<InstallPlan> build_install_plan(model::GameView const& game, std::filesystem::path const& mods_dir,
    std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base);

// The same with the mod's record at hand (the empty record for a mod without
// one), for a caller that has read all of a folder's records at once.
Result<InstallPlan> build_install_plan(model::GameView const& game, std::filesystem::path const& mods_dir,
    std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base, model::SidecarModMetadata const& record);

// Refuses, before anything is placed, a plan that would put files outside
// the game: the mod's own absolute target must lie inside the game or its
// saves folder, and so must every other absolute place (a rule's folder)
// except what lies below the mod's install root.
Result<void> check_plan_places(model::GameView const& game, model::SidecarModMetadata const& record,
    std::optional<std::string> const& absolute_base, InstallPlan const& plan);

// The plan's targets with what the mod's folder holds: the sorted
// "/"-separated texts of its entries that are neither folders nor links, as
// platform::list_relative_files_sorted gives them (the mod's own name for a
// file mod), from the plan's one walk of the folder. Targets below the game's
// folders are looked up through `join`, which the plans of one pass share.
struct ListedInstallPlan {
    // The target of each of the plan's files, in the plan's order.
    std::vector<std::string> file_targets;
    std::vector<std::string> target_dirs;
    std::vector<std::string> relative_files;
};
Result<ListedInstallPlan> build_listed_install_plan(model::GameView const& game,
    std::filesystem::path const& mods_dir, std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base, model::SidecarModMetadata const& record,
    games::CaseInsensitiveJoin& join);

// Where the files of a source about to be imported would go in the game: the
// plan of a mod holding what `source` holds (a folder, or one file), with no
// record of its own yet and the folder rules at `selected_rule_paths` chosen,
// as the mod's enable would place it. Reads the source and the game's
// folders; writes nothing.
Result<std::vector<model::ImportInstallTarget>> preview_install_targets(model::GameView const& game,
    std::filesystem::path const& source, model::ImportInstallRules const& rules,
    std::vector<std::string> const& selected_rule_paths);

// What a folder holds as a listing gives it without the folder being walked
// (an archive's directory): files and folders by their "/"-separated paths
// below it; the folders that hold them need not be named.
struct ListedFolder {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// The same for the folder `source` holding what `listed` names: the
// source's own files are not walked.
Result<std::vector<model::ImportInstallTarget>> preview_install_targets(model::GameView const& game,
    std::filesystem::path const& source, model::ImportInstallRules const& rules,
    std::vector<std::string> const& selected_rule_paths, ListedFolder const& listed);

// A picture that presents the mod (cover.png, images/preview-2.jpg) rather
// than being content the game reads.
bool is_preview_support_path(std::filesystem::path const& relative_path);

// A folder of the mod's own that is not one of documentation or pictures.
bool is_content_subfolder(std::filesystem::directory_entry const& entry);
bool is_content_subfolder_name(std::string const& name);

// Build and tool leftovers (.git, node_modules, __pycache__, ...) at any depth.
bool is_dev_artifact_path(std::filesystem::path const& relative_path);

}
