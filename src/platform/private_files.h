#pragma once

// Files of the user's own that no one else may read: created 0600, never
// written through a link planted at their name.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace korvel::platform {

// Appends the bytes in one write to a regular file, creating it with mode
// 0600 when missing (its folder must exist). A link in the last component, a
// FIFO or a device is refused, not opened.
Result<void> append_to_private_file(std::filesystem::path const& path, std::string_view bytes);

}
