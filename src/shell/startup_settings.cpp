/*
 * Joins start-up to the storage layer and the platform: settings, logs folder, autostart and the
 * web engine's folder variable. Most functions build a fresh storage context from the machine and
 * pass errors to the caller. point_web_data_folder_at_storage_root() instead parses the settings
 * file itself and returns silently if it finds no usable root there; it has to run before the web
 * engine reads the variable.
 */
#include "shell/startup_settings.h"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "platform/autostart.h"
#include "storage/storage_root.h"

namespace korvel::shell {

namespace {

std::string trim(std::string_view text)
{
    auto const blanks = " \t\r\n\v\f";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    // Finds something, as the search above met a non-blank character. For "  a b " the start is 2
    // and the end 4, so the length is 4 - 2 + 1 = 3, which gives "a b".
    auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

}

storage::SettingsPlaces settings_places(platform::Machine const& machine)
{
    // Shared by both functions below, so the context lives as long as either of them or a copy.
    auto context = std::make_shared<storage::StorageContext>(storage::StorageContext::from(machine));
    return {[context] { return storage::app_data_dir(*context); },
        [context] { return storage::resolve_storage_root(*context); }};
}

Result<storage::DesktopShellSettings> load_desktop_settings(platform::Machine const& machine)
{
    auto context = storage::StorageContext::from(machine);
    // Only a settings file that does not parse while the storage root is
    // recorded in it comes back with the file named already.
    auto root_failure = storage::RootFailure::Kind::Other;
    // These functions refer to locals, so `places` must not leave this call. The second one notes
    // the kind of failure in root_failure, because the result it returns carries only the text.
    storage::SettingsPlaces places {[&] { return storage::app_data_dir(context); },
        [&]() -> Result<std::filesystem::path> {
            auto root = storage::resolve_storage_root_telling_failure(context);
            if (!root) {
                root_failure = root.error().kind;
                return fail_text(std::move(root.error().text));
            }
            return *std::move(root);
        }};
    auto settings = storage::load_desktop_shell_settings(places);
    // Adds the path unless the error names the file already, which would show it twice. If the
    // path itself cannot be found, the error goes back unchanged.
    if (!settings && root_failure != storage::RootFailure::Kind::SettingsFileUnreadable) {
        if (auto path = storage::desktop_settings_path(context))
            return fail("{}：{}", path_to_string(*path), settings.error());
    }
    return settings;
}

Result<std::filesystem::path> storage_logs_dir(platform::Machine const& machine)
{
    return storage::storage_logs_dir(storage::StorageContext::from(machine));
}

Result<void> apply_autostart_setting(platform::Machine const& machine, bool enabled)
{
    // Handled before the executable is looked up, so autostart can be switched off even where the
    // program's path is unreadable.
    if (!enabled)
        return platform::disable_autostart(*machine.folders);
    auto executable = machine.folders->executable_path();
    if (!executable)
        return fail_text("无法读取程序路径，不能设置开机自启。");
    return platform::enable_autostart(*machine.folders, *executable);
}

void point_web_data_folder_at_storage_root(platform::Machine const& machine)
{
    if (std::getenv("WEBVIEW2_USER_DATA_FOLDER"))
        return;
    auto path = storage::desktop_settings_path(storage::StorageContext::from(machine));
    if (!path)
        return;
    auto text = read_file(*path);
    if (!text)
        return;
    auto parsed = json::parse(*text, json::ByteOrderMarks::Skip);
    if (!parsed || !parsed->is_object())
        return;
    auto const& value = *parsed;
    auto it = value.find("storageRootDir");
    if (it == value.end() || !it->is_string())
        return;
    auto root = trim(it->get<std::string>());
    // The environment holds C strings, so a path with a null inside would be cut there: "/a",
    // null, "b" would arrive as "/a".
    if (root.empty() || root.find('\0') != std::string::npos)
        return;
    auto folder = std::filesystem::path(root) / "webview2-data";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // setenv() must not run while another thread reads the environment, which is a further reason
    // to keep this call early.
    setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 1);
}

}
