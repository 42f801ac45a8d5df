#pragma once

// The first bytes of a file for code that only looks at what the file is (a
// picture's signature). The path is followed as any open follows it, links
// included, but only a regular file is ever opened for reading: the entry is
// looked at through a path handle first and reopened through that handle, so
// a FIFO, socket or device under the name is never opened.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korvel::platform {

// Up to `count` bytes from the start (fewer for a shorter file); the system's
// text when the path cannot be opened or read ("No such file or directory (os
// error 2)"), "not a regular file" for anything but a file.
Result<std::string> read_file_head(std::filesystem::path const& path, std::size_t count);

}
