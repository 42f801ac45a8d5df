#pragma once

// Start with the system: the XDG autostart entry "korvel.desktop" in
// "$XDG_CONFIG_HOME/autostart", which starts the program with "--autostart".

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::platform {

inline constexpr char kAutostartArgument[] = "--autostart";

std::filesystem::path autostart_entry_path(KnownFolders const& folders);

// The entry's text for one executable (its Exec line quoted as the desktop
// entry format asks, so a path with blanks or quotes starts the same file).
std::string autostart_entry_text(std::filesystem::path const& executable);

Result<void> enable_autostart(KnownFolders const& folders, std::filesystem::path const& executable);
// An entry that is not there is no failure.
Result<void> disable_autostart(KnownFolders const& folders);
bool is_autostart_enabled(KnownFolders const& folders);

// Brings the entry in line with the launchOnStartup setting, for the running program.
Result<void> apply_autostart(KnownFolders const& folders, bool enabled);

}
