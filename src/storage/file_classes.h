#pragma once

// Questions that import, the mod library and the packs keep asking about a
// file or folder: image, text, archive, readme, side file, game-layout folder,
// install anchor, more than one mod unit. None of them fails: what cannot be
// read counts as "no".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::storage {

bool is_image_extension(std::string_view extension);
bool is_text_extension(std::string_view extension);
bool is_archive_extension(std::string_view extension);

bool looks_english_text(std::string_view text);

// How much a file says about its mod, from its last path component: the
// manifests first, then read-me and description files, change logs last.
int metadata_file_priority(std::string_view name_or_path);
bool is_readme_file_name(std::string_view name);
bool is_readme_text_file(std::filesystem::path const& path);
bool is_support_file(std::string_view name);
bool is_known_content_folder(std::string_view name);
bool is_mod_root_marker_dir(std::filesystem::path const& entry);
bool has_install_anchor_component(std::vector<std::filesystem::path> const& paths);
bool detect_mod_units(std::vector<std::filesystem::path> const& paths);

}
