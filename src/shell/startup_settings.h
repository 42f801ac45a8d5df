#pragma once

// What start-up needs of the desktop settings before the settings module
// exists in full: the storage root, whether to start hidden, and what closing
// the window does. The full reader and writer of desktop-shell.json replace
// load_startup_settings() behind the same seam (ShellServices::load_settings).

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace korvel::shell {

struct StartupSettings {
    bool close_to_tray = true;
    bool start_minimized = false;
    std::optional<std::string> storage_root_dir;
};

// The app data folder: com.velmar.mod/rezizer-edo-vezovav under the roaming folder.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> desktop_shell_settings_path();

// A missing file reads as the defaults; a file that cannot be read or parsed
// is an error (and is left as it is).
Result<StartupSettings> read_startup_settings(std::filesystem::path const& file);
Result<StartupSettings> load_startup_settings();

// Start-up step 1: unless WEBVIEW2_USER_DATA_FOLDER is set (to anything, the
// empty text included), point it at webview2-data under storageRootDir of the
// settings file. Every failure leaves the variable unset, silently.
void point_web_data_folder_at_storage_root();

// The storage root in force: KORVEL_STORAGE_DIR, else storageRootDir, else
// the app data folder; created if missing.
Result<std::filesystem::path> resolve_storage_root();
Result<std::filesystem::path> storage_logs_dir();

}
