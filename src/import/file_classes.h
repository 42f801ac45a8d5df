#pragma once

// Questions that import, the mod library and the packs keep asking about a
// file or folder: image, text, archive, readme, side file, game-layout folder,
// install anchor, more than one mod unit. None of them fails: what cannot be
// read counts as "no".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "base/result.h"

namespace korvel::import {

using archive::is_archive_extension;

bool is_image_extension(std::string_view extension);
bool is_text_extension(std::string_view extension);

bool looks_english_text(std::string_view text);

// How much a file says about its mod, from its last path component: the
// manifests first, then read-me and description files, change logs last.
int metadata_file_priority(std::string_view name_or_path);
bool is_readme_file_name(std::string_view name);
bool is_readme_text_file(std::filesystem::path const& path);
// Sorted relative texts (with "/") of the regular files below a root that are
// read-me texts (readme.md, docs/README.txt); links are never followed.
Result<std::vector<std::string>> list_relative_readme_files_sorted(std::filesystem::path const& root);
bool is_support_file(std::string_view name);
bool is_known_content_folder(std::string_view name);
bool is_mod_root_marker_dir(std::filesystem::path const& entry);
bool has_install_anchor_component(std::vector<std::filesystem::path> const& paths);
bool detect_mod_units(std::vector<std::filesystem::path> const& paths);
// A file that can be a mod by itself (an archive, dll, jar or pak), or a
// folder that is neither game layout nor pictures or documents.
bool is_mod_unit_candidate(std::filesystem::path const& path);

}
