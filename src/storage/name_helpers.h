#pragma once

// Text files that declare no encoding, line tidying, user-typed file names,
// order prefixes and the manager's own folders inside a mods folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::storage {

inline constexpr std::size_t kReadmeReadLimit = 65536;
inline constexpr std::size_t kNormalizedReadLimit = 8192;

Result<std::string> read_text_file_utf8_or_gbk(std::filesystem::path const& path, std::size_t max_bytes);
Result<std::string> read_text_file_normalized(std::filesystem::path const& path);
std::string normalize_text_lines(std::string_view text);
std::string compact_text_lines(std::string_view text);

// The trimmed name, or why it cannot be one file name. Besides the Windows
// characters, ".", ".." and names made only of dots are refused: used as a
// path component they would name the folder itself or its parent.
Result<std::string> validate_file_name(std::string_view name);

// A name that comes from outside and is joined as exactly one path component:
// never empty, "." or "..", no separator of either system, no NUL and no drive
// prefix ("C:x" is relative to a drive's current folder on Windows).
bool is_one_path_component(std::string_view name);

std::string strip_sequence_prefix(std::string_view name);
std::optional<std::string> managed_subfolder_name(std::string_view name);
std::vector<std::string> normalized_path_segments(std::string_view relative_path);

}
