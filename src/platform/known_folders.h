#pragma once

// The per-user folders the program keeps its data in, as the desktop defines
// them (XDG base and user directories on Linux), read from an environment.
// The forms without one read the running process's own.

#include <filesystem>

#include "base/result.h"
#include "platform/environment.h"

namespace korvel::platform {

// The user's home folder: $HOME, else the password database.
Result<std::filesystem::path> home_dir(Environment const& environment);
Result<std::filesystem::path> home_dir();

// The roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> roaming_app_data_dir(Environment const& environment);
Result<std::filesystem::path> roaming_app_data_dir();

// The local application-data folder: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> local_app_data_dir(Environment const& environment);
Result<std::filesystem::path> local_app_data_dir();

// The Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
Result<std::filesystem::path> documents_dir(Environment const& environment);
Result<std::filesystem::path> documents_dir();

}
