#pragma once

// UTF-8 checks and the lossy conversions used wherever outside bytes (paths,
// archive entry names, file contents) become text for the page, a log line
// or a database key.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; each maximal ill-formed subsequence becomes one
// U+FFFD, the substitution that the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// A path as text, every part that is not valid UTF-8 replaced by U+FFFD.
// Never fails.
std::string path_to_string(std::filesystem::path const& path);

}
