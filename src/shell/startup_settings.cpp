#include "shell/startup_settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/known_folders.h"

namespace korvel::shell {

namespace {

std::string_view skip_byte_order_marks(std::string_view text)
{
    while (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

std::string trim(std::string_view text)
{
    auto const blanks = " \t\r\n\v\f";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

Result<std::string> read_text(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail_text(os_error_text(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail_text(os_error_text(errno));
    return text;
}

Result<bool> read_flag(nlohmann::json const& object, char const* key, bool fallback)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_boolean())
        return fail("invalid type: {}, expected a boolean for key `{}`", it->type_name(), key);
    return it->get<bool>();
}

}

Result<std::filesystem::path> app_data_dir()
{
    auto roaming = TRY(platform::roaming_app_data_dir());
    return roaming / "com.velmar.mod" / "rezizer-edo-vezovav";
}

Result<std::filesystem::path> desktop_shell_settings_path()
{
    return TRY(app_data_dir()) / "desktop-shell.json";
}

Result<StartupSettings> read_startup_settings(std::filesystem::path const& file)
{
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return StartupSettings {};
    auto text = TRY(read_text(file));
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(skip_byte_order_marks(text));
    } catch (nlohmann::json::exception const& e) {
        return fail_text(e.what());
    }
    if (!value.is_object())
        return fail("invalid type: {}, expected struct DesktopShellSettings", value.type_name());
    StartupSettings settings;
    settings.close_to_tray = TRY(read_flag(value, "closeToTray", true));
    settings.start_minimized = TRY(read_flag(value, "startMinimized", false));
    if (auto it = value.find("storageRootDir"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return fail("invalid type: {}, expected a string for key `storageRootDir`", it->type_name());
        settings.storage_root_dir = it->get<std::string>();
    }
    return settings;
}

Result<StartupSettings> load_startup_settings()
{
    auto path = TRY(desktop_shell_settings_path());
    auto settings = read_startup_settings(path);
    if (!settings)
        return fail("{}: {}", path.string(), settings.error());
    return settings;
}

void point_web_data_folder_at_storage_root()
{
    if (std::getenv("WEBVIEW2_USER_DATA_FOLDER"))
        return;
    auto path = desktop_shell_settings_path();
    if (!path)
        return;
    auto text = read_text(*path);
    if (!text)
        return;
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(skip_byte_order_marks(*text));
    } catch (nlohmann::json::exception const&) {
        return;
    }
    if (!value.is_object())
        return;
    auto it = value.find("storageRootDir");
    if (it == value.end() || !it->is_string())
        return;
    auto root = trim(it->get<std::string>());
    if (root.empty() || root.find('\0') != std::string::npos)
        return;
    auto folder = std::filesystem::path(root) / "webview2-data";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 1);
}

Result<std::filesystem::path> resolve_storage_root()
{
    std::filesystem::path root;
    auto from_env = platform::env_var("KORVEL_STORAGE_DIR");
    if (from_env && !trim(*from_env).empty()) {
        root = trim(*from_env);
    } else {
        auto settings = TRY(load_startup_settings());
        auto chosen = settings.storage_root_dir ? trim(*settings.storage_root_dir) : std::string();
        root = chosen.empty() ? TRY(app_data_dir()) : std::filesystem::path(chosen);
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error)
        return fail_text(os_error_text(error));
    return root;
}

Result<std::filesystem::path> storage_logs_dir()
{
    auto logs = TRY(resolve_storage_root()) / "logs";
    std::error_code error;
    std::filesystem::create_directories(logs, error);
    if (error)
        return fail_text(os_error_text(error));
    return logs;
}

}
