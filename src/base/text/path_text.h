#pragma once

// Paths as texts, worked out without the disk: the pieces of a path, relative
// texts from mods and rules (either separator), and the checks a name that
// comes from outside passes before it touches the disk.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel {

// The parent as text; none for a root or an empty path; "" for a bare name.
std::optional<std::string> parent_path_string(std::filesystem::path const& path);

// The name less its last extension, and that extension; a name whose only
// dot is its first character has no extension.
std::string file_stem_text(std::string_view name);
std::string file_extension_text(std::string_view name);

// The last component when it is a normal name and valid UTF-8.
std::optional<std::string> file_name_str(std::filesystem::path const& path);
Result<std::string> file_name_string(std::filesystem::path const& path);

// Trimmed, "\" turned into "/", empty, "." and ".." segments dropped.
std::string normalize_rel_path(std::string_view text);
std::vector<std::string> normalized_path_segments(std::string_view relative_path);

// Records an absolute folder of an import rule under its path text.
void insert_normalized_path(std::map<std::string, std::filesystem::path>& paths, std::string_view text);

std::vector<std::string> lowercase_path_components(std::filesystem::path const& path);
std::vector<std::filesystem::path> join_relative_paths(
    std::filesystem::path const& base, std::vector<std::string> const& relative_texts);

// The trimmed name, or why it cannot be one file name. Besides the Windows
// characters, ".", ".." and names made only of dots are refused: used as a
// path component they would name the folder itself or its parent.
Result<std::string> validate_file_name(std::string_view name);

// A name that comes from outside and is joined as exactly one path component:
// never empty, "." or "..", no separator of either system, no NUL and no drive
// prefix ("C:x" is relative to a drive's current folder on Windows).
bool is_one_path_component(std::string_view name);

}
