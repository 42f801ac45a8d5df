#pragma once

// Text files that declare no encoding, line tidying, user-typed file names,
// order prefixes, metadata file ranking, the manager's own folders, ordered
// name lists and a mod's place in a saved order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
int metadata_file_priority(std::string_view name_or_path);
std::optional<std::string> managed_subfolder_name(std::string_view name);
std::vector<std::string> normalize_ordered_names(std::vector<std::string> const& names);
std::vector<std::string> normalized_path_segments(std::string_view relative_path);

using ModOrderPosition = std::tuple<std::optional<std::int64_t>, std::size_t, std::string>;

// (last enabled time of the record, index in the order, key); a key missing
// from the order sorts after every listed one.
ModOrderPosition mod_order_position(
    std::vector<std::string> const& ordered_names, std::string const& key, std::optional<std::int64_t> last_enabled_unix);

}
