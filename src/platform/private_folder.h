#pragma once

// Work folders that only the current user may see into, and the room left on
// the disk that holds them.

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace korvel::platform {

// Makes `folder` (mode 0700) in its existing parent when it is missing; refused
// when it exists as anything but the user's own private folder (a link, a
// file, another owner's, open to others). Errors are the system's texts.
Result<void> ensure_private_folder(std::filesystem::path const& folder);

// The same, except that a folder of the user's own that is open to others is
// first narrowed to mode 0700 (through its descriptor, never through a link).
Result<void> ensure_private_folder_narrowed(std::filesystem::path const& folder);

// The bytes an unprivileged writer may still put on the file system that
// holds `path`.
Result<std::uint64_t> available_space(std::filesystem::path const& path);

}
