#pragma once

// What start-up reads before and while the shell comes up: the web engine's
// data folder, the storage root's logs folder and the desktop settings, the
// last two through the storage layer, read anew at every use.

#include <filesystem>

#include "base/result.h"
#include "platform/machine.h"
#include "storage/desktop_settings.h"

namespace korvel::shell {

// The settings files of the machine's user, found anew at every use.
storage::SettingsPlaces settings_places(platform::Machine const& machine);

// The desktop settings; a failure names the settings file, so a start that
// ends on it tells the user which file to mend (the file is left as it is).
Result<storage::DesktopShellSettings> load_desktop_settings(platform::Machine const& machine);

// The folder `logs` under the storage root in force, created if missing.
Result<std::filesystem::path> storage_logs_dir(platform::Machine const& machine);

// Brings the start-with-system entry in line with launchOnStartup.
Result<void> apply_autostart_setting(platform::Machine const& machine, bool enabled);

// Unless WEBVIEW2_USER_DATA_FOLDER is set (to anything, the
// empty text included), point it at webview2-data under storageRootDir of the
// settings file, read as plain JSON: it runs before anything else and
// follows that setting alone, not KORVEL_STORAGE_DIR. Every failure leaves
// the variable unset, silently.
void point_web_data_folder_at_storage_root(platform::Machine const& machine);

}
