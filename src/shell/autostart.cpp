/*
 * Switches starting at login on and off by creating or deleting one desktop entry. The file's
 * presence is the state: set_autostart writes or removes it, and autostart_enabled looks at the
 * same path without reading the contents.
 */
#include "shell/autostart.h"

#include <fstream>

#include "platform/executable.h"
#include "platform/known_folders.h"

namespace korvel::shell {

namespace {

// The Exec key's quoting: the path in double quotes, with its reserved characters escaped.
std::string exec_quoted(std::string const& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        // Exec takes a single percent sign as the start of a field code, so it is doubled:
        // /opt/a$b/50% comes out as "/opt/a\$b/50%%".
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}

std::string autostart_entry_text(std::filesystem::path const& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvel\n"
           "Exec=" + exec_quoted(executable.string()) + " --autostart\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> autostart_entry_path()
{
    return TRY(platform::roaming_app_data_dir()) / "autostart" / "korvel.desktop";
}

Result<void> set_autostart(bool enabled)
{
    auto path = TRY(autostart_entry_path());
    std::error_code error;
    if (!enabled) {
        // Removing a file that isn't there sets no error, so switching off twice succeeds.
        std::filesystem::remove(path, error);
        if (error)
            return fail_text(os_error_text(error));
        return {};
    }
    auto executable = platform::executable_path();
    if (!executable)
        return fail_text("cannot find the running program's path");
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return fail_text(os_error_text(error));
    // Being in the same folder, the temporary file can replace an old entry by rename in one step.
    auto temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(*executable);
        // A failed open or write shows here too, as the stream stays failed.
        if (!out.flush())
            return fail_text(os_error_text(errno));
    }
    std::filesystem::rename(temp, path, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return fail_text(os_error_text(error));
    }
    return {};
}

bool autostart_enabled()
{
    auto path = autostart_entry_path();
    std::error_code error;
    return path && std::filesystem::is_regular_file(*path, error);
}

}
