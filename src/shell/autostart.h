#pragma once

// Start with the system: an XDG autostart entry korvel.desktop that starts the
// program with the one argument --autostart. Whether it should exist is the
// settings' decision (launchOnStartup).

#include <filesystem>
#include <string>

#include "base/result.h"

namespace korvel::shell {

std::string autostart_entry_text(std::filesystem::path const& executable);
Result<std::filesystem::path> autostart_entry_path();
Result<void> set_autostart(bool enabled);
bool autostart_enabled();

}
