#pragma once

// Text files that declare no encoding (read as UTF-8, else GBK) and the
// tidying of their lines.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel {

inline constexpr std::size_t kReadmeReadLimit = 65536;
inline constexpr std::size_t kNormalizedReadLimit = 8192;

// At most `max_bytes` of the file, decoded, without carriage returns.
Result<std::string> read_text_file_utf8_or_gbk(std::filesystem::path const& path, std::size_t max_bytes);
Result<std::string> read_text_file_normalized(std::filesystem::path const& path);
std::string normalize_text_lines(std::string_view text);
std::string compact_text_lines(std::string_view text);

}
