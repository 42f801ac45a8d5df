#pragma once

// Which archive a file is: by its first bytes, else by its extension.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::archive {

// "zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "tbz", "tbz2", "txz", "xz"
// and "zipx", in any ASCII case, without the dot.
bool is_archive_extension(std::string_view extension);

// "zip", "7z", "rar", "gz", "bz2", "xz" or "tar" from the signature; else the
// lower-cased extension when it is an archive extension; else none. Reads at
// most 512 bytes, once. Fails only when the file cannot be opened or read.
Result<std::optional<std::string>> detect_archive_format(std::filesystem::path const& path);

}
