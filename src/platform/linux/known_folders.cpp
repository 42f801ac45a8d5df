/*
 * Finds the user's home, config, data and documents folders from environment variables, with the
 * password database and fixed paths below home as fallbacks. Each lookup takes an Environment, and
 * the overloads without one pass the process's own. The documents lookup also reads user-dirs.dirs
 * in the config folder. Nothing here checks that the answered folder exists.
 */
#include "platform/known_folders.h"

#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/environment.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// The XDG base-directory rules ignore a relative or empty value.
std::optional<fs::path> absolute_env_path(Environment const& environment, std::string_view name)
{
    auto value = environment.get(name);
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return fs::path(*value);
}

Result<fs::path> xdg_base_dir(Environment const& environment, std::string_view variable, fs::path const& fallback_below_home)
{
    if (auto value = absolute_env_path(environment, variable))
        return *value;
    auto home = TRY(home_dir(environment));
    return home / fallback_below_home;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> user_dir_from_line(std::string const& line, std::string_view key, fs::path const& home)
{
    std::string prefix = std::string(key) + "=\"";
    // The size test rejects a line that stops right after the opening quote, which would otherwise
    // count as the closing one too.
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
        return std::nullopt;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME")) {
        // For "$HOME/Docs" this leaves "/Docs", then "Docs". The slashes must go, because
        // appending an absolute path to home would replace home.
        std::string rest = value.substr(5);
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        // "$HOME/" alone means the desktop switched the folder off.
        if (rest.empty())
            return std::nullopt;
        return home / rest;
    }
    if (!value.starts_with('/'))
        return std::nullopt;
    return fs::path(value);
}

}

Result<fs::path> home_dir(Environment const& environment)
{
    if (auto home = absolute_env_path(environment, "HOME"))
        return *home;
    // getpwuid_r puts the strings of the entry in this buffer, so pw_dir is valid only while it
    // lives; the returned path is a copy.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0)
        return fail_text(os_error_text(error));
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return fail_text("无法确定当前用户的主目录。");
    return fs::path(found->pw_dir);
}

Result<fs::path> roaming_app_data_dir(Environment const& environment)
{
    return xdg_base_dir(environment, "XDG_CONFIG_HOME", ".config");
}

Result<fs::path> local_app_data_dir(Environment const& environment)
{
    return xdg_base_dir(environment, "XDG_DATA_HOME", fs::path(".local") / "share");
}

Result<fs::path> documents_dir(Environment const& environment)
{
    auto home = TRY(home_dir(environment));
    auto config = TRY(roaming_app_data_dir(environment));
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    // The first usable line wins. A missing file ends the loop at once and leads to the Documents
    // fallback.
    while (std::getline(file, line)) {
        if (auto dir = user_dir_from_line(line, "XDG_DOCUMENTS_DIR", home))
            return *dir;
    }
    return home / "Documents";
}

Result<fs::path> home_dir()
{
    return home_dir(*process_environment());
}

Result<fs::path> roaming_app_data_dir()
{
    return roaming_app_data_dir(*process_environment());
}

Result<fs::path> local_app_data_dir()
{
    return local_app_data_dir(*process_environment());
}

Result<fs::path> documents_dir()
{
    return documents_dir(*process_environment());
}

}
