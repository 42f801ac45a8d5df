#pragma once

// The per-user folders the program keeps its data in, as the desktop defines
// them (XDG base and user directories on Linux).

#include <filesystem>

#include "base/result.h"

namespace korvel::platform {

// The user's home folder: $HOME, else the password database.
Result<std::filesystem::path> home_dir();

// The roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> roaming_app_data_dir();

// The local application-data folder: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> local_app_data_dir();

// The Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
Result<std::filesystem::path> documents_dir();

}
