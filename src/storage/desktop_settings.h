#pragma once

// The desktop settings: "desktop-shell.json" in the app data folder (found
// before the storage root is known) and the four appearance settings again in
// "configs/appearance.json" under the storage root, which travels with the
// user's data and wins over the first file. Nothing caches them: every use
// loads both files anew. The three user keys are clear in memory and held
// protected for the current user on disk. This unit is the one owner of
// "desktop-shell.json": the storage root and start-up, which read its
// `storageRootDir` before the settings can be loaded whole, come here too.
//
// One process-wide lock (the lock of "desktop-shell.json") is held around every
// load that may save and every save; `change_desktop_shell_settings` holds it
// across load, change and save so that two changers of different settings
// keep both changes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"
#include "platform/machine.h"
#include "storage/background_media.h"
#include "storage/storage_root.h"

namespace korvel::storage {

struct DesktopShellSettings {
    bool closeToTray = true;
    bool startMinimized = false;
    bool launchOnStartup = false;
    bool runStartupChecksOnLaunch = true;
    std::optional<std::string> backgroundImagePath;
    float backgroundOpacity = 0.6F;
    std::string backgroundTextMode = "auto";
    bool backgroundMediaMuted = true;
    std::optional<std::string> storageRootDir;
    std::optional<std::string> downloadToolPath;
    std::optional<std::string> translationSecretId;
    std::optional<std::string> translationSecretKey;
    std::optional<std::string> nexusApiKey;
    bool autoLocalizeMods = false;
    std::optional<std::string> aiApiKey;
    std::optional<std::string> aiModel;
    bool aiEnabled = false;

    bool operator==(DesktopShellSettings const&) const = default;
};

struct PortableAppearanceSettings {
    std::optional<std::string> backgroundImagePath;
    float backgroundOpacity = 0.6F;
    std::string backgroundTextMode = "auto";
    bool backgroundMediaMuted = true;

    bool operator==(PortableAppearanceSettings const&) const = default;
};

json::RecordCodec<DesktopShellSettings> const& json_codec(json::Tag<DesktopShellSettings>);
json::RecordCodec<PortableAppearanceSettings> const& json_codec(json::Tag<PortableAppearanceSettings>);

inline constexpr char kDesktopShellFileName[] = "desktop-shell.json";
inline constexpr char kAppearanceFileName[] = "appearance.json";
inline constexpr std::string_view kStorageRootSetting = "storageRootDir";

// "desktop-shell.json" in the app data folder, which is created if missing.
Result<std::filesystem::path> desktop_settings_path(StorageContext const& context);

// The `storageRootDir` text of the settings file as it stands, untrimmed;
// none when the file is missing, is not an object or holds no text there.
// Read by the strict reader, so a damaged file gives the same text whoever
// reads it.
Result<std::optional<std::string>> read_storage_root_setting(std::filesystem::path const& settings_file);

// Records `storageRootDir` under the settings file's lock and keeps every
// other setting. A file that does not parse is left as it is (replacing it by
// a fresh object would lose the user's other settings): the failure names it
// and `failure` tells it apart.
Result<void> write_storage_root_setting(std::filesystem::path const& settings_file, std::filesystem::path const& root,
    RootFailure::Kind& failure);

// Where the two files are: the app data folder and the storage root, each
// asked anew at every use (the storage-root resolution may itself write
// "storageRootDir" into the settings file).
struct SettingsPlaces {
    std::function<Result<std::filesystem::path>()> app_data_dir;
    std::function<Result<std::filesystem::path>()> storage_root;
    // The known folders whose per-user key protects the user's keys in the
    // file; always the machine's.
    std::shared_ptr<platform::KnownFolders const> folders;
};

// The settings files of the machine's user, found anew at every use.
SettingsPlaces settings_places(platform::Machine const& machine);
// The same over a context whose folders a caller (a test) may have replaced;
// the places keep their own copy of it.
SettingsPlaces settings_places(StorageContext const& context);

// Creates the app data folder each time it is asked.
Result<std::filesystem::path> desktop_shell_settings_path(SettingsPlaces const& places);

Result<DesktopShellSettings> load_desktop_shell_settings(SettingsPlaces const& places);

// The settings as start-up reads them: a failure names the settings file, so
// a start that ends on it tells the user which file to mend (the file is left
// as it is).
Result<DesktopShellSettings> load_desktop_shell_settings_naming_file(platform::Machine const& machine);
Result<void> save_desktop_shell_settings(SettingsPlaces const& places, DesktopShellSettings const& settings);
// A background value that is no fit picture or video is refused, or with
// UnfitMedia::KeepValue written as it stands (see background_media.h).
Result<void> write_desktop_shell_files(SettingsPlaces const& places, std::string const& storage_root,
    DesktopShellSettings const& settings, UnfitMedia unfit = UnfitMedia::Refuse);

// The settings that the settings screen may change; none leaves one as it is.
struct DesktopShellSettingsPatch {
    std::optional<bool> closeToTray;
    std::optional<bool> startMinimized;
    std::optional<bool> launchOnStartup;
    std::optional<bool> runStartupChecksOnLaunch;
    std::optional<std::string> backgroundImagePath;
    std::optional<float> backgroundOpacity;
    std::optional<std::string> backgroundTextMode;
    std::optional<bool> backgroundMediaMuted;
    std::optional<std::string> downloadToolPath;
    std::optional<std::string> translationSecretId;
    std::optional<std::string> translationSecretKey;
    std::optional<std::string> nexusApiKey;
    std::optional<bool> autoLocalizeMods;
};

// The longest text a setting holds, in bytes: a path never needs more, nor does a key.
inline constexpr std::size_t kMaxSettingTextBytes = 4096;

// Refuses a patch with a text longer than kMaxSettingTextBytes, naming the setting.
Result<void> check_settings_patch(DesktopShellSettingsPatch const& patch);

// Texts are trimmed (blank clears), the opacity clamped to 0..1, a text mode
// other than "dark-text" or "light-text" becomes "auto".
void apply_settings_patch(DesktopShellSettings& settings, DesktopShellSettingsPatch const& patch);

// Load, change and save under the settings lock; answers the saved record.
Result<DesktopShellSettings> change_desktop_shell_settings(SettingsPlaces const& places,
    std::function<void(DesktopShellSettings&)> const& change);

// After the store has moved from `old_root` to `new_root`: records the
// requested root (none: the default root) and points a background that lay
// under the old root at the same place under the new one. The settings are
// read again under the lock rather than saved from `before_move`, so a setting
// changed while the store was moving is kept. Answers the saved record.
Result<DesktopShellSettings> record_storage_root_change(SettingsPlaces const& places,
    DesktopShellSettings const& before_move, std::string const& old_root, std::string const& new_root,
    std::optional<std::string> const& requested);

// Unless WEBVIEW2_USER_DATA_FOLDER is set (to anything, the empty text
// included), the folder start-up points the web engine's data at:
// "webview2-data" under `storageRootDir` of the settings file, read as plain
// JSON, created here. It is asked before anything else runs and follows that
// setting alone, not KORVEL_STORAGE_DIR nor a default root. Every failure
// answers none, silently.
inline constexpr std::string_view kWebDataFolderEnv = "WEBVIEW2_USER_DATA_FOLDER";
std::optional<std::filesystem::path> web_data_folder_for_start(StorageContext const& context);

}
