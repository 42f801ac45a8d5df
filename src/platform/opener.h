#pragma once

// Handing a file, folder or address to the desktop's default handler.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::platform {

// Opens the target with `xdg-open` (looked up in the machine's PATH), the
// target passed as its only argument. A target that begins with "-" is
// refused: it would be read as an option.
Result<void> open_with_default_handler(Processes const& processes, std::string const& target);

// Shows a folder in the file manager; for a file, its folder with the file
// selected (org.freedesktop.FileManager1.ShowItems through gdbus), else the
// folder alone. Nothing existing at the path is the caller's check.
Result<void> open_in_file_manager(Processes const& processes, std::filesystem::path const& path);

}
