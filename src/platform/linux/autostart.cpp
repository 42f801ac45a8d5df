/*
 * Turns start at login on and off by writing or removing one desktop entry, korvel.desktop, in the
 * autostart folder below the user's configuration folder. The file itself is the setting:
 * is_autostart_enabled just looks for it, and apply_autostart picks enabling or disabling.
 */
#include "platform/autostart.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/known_folders.h"

namespace korvel::platform {

namespace fs = std::filesystem;

fs::path autostart_entry_path(KnownFolders const& folders)
{
    auto config = folders.roaming_app_data();
    // Without a configuration folder the path is relative to the working folder; enable_autostart
    // and disable_autostart fail instead.
    auto base = config ? *config : fs::path(".config");
    return base / "autostart" / "korvel.desktop";
}

// Does not check the path for line breaks; enable_autostart refuses those before calling.
std::string autostart_entry_text(fs::path const& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvel\n"
           "Exec="
        + desktop_exec_argument(executable.string()) + " " + kAutostartArgument
        + "\n"
          "X-GNOME-Autostart-enabled=true\n"
          "Terminal=false\n";
}

Result<void> enable_autostart(KnownFolders const& folders, fs::path const& executable)
{
    auto config = TRY(folders.roaming_app_data());
    // A desktop entry is one key per line: a line break in the path would end
    // the Exec line there and turn the rest of the path into keys of its own.
    if (executable.native().find_first_of("\r\n") != std::string::npos)
        return fail("程序路径包含换行符，无法设置开机自启动：{}", executable.string());
    auto path = config / "autostart" / "korvel.desktop";
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail_text(os_error_text(ec));
    return write_file_atomic(path, autostart_entry_text(executable));
}

Result<void> disable_autostart(KnownFolders const& folders)
{
    auto config = TRY(folders.roaming_app_data());
    std::error_code ec;
    fs::remove(config / "autostart" / "korvel.desktop", ec);
    // An entry already gone counts as disabled.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail_text(os_error_text(ec));
    return {};
}

bool is_autostart_enabled(KnownFolders const& folders)
{
    auto config = folders.roaming_app_data();
    if (!config)
        return false;
    std::error_code ec;
    return fs::is_regular_file(*config / "autostart" / "korvel.desktop", ec);
}

Result<void> apply_autostart(KnownFolders const& folders, bool enabled)
{
    // Disabling is settled first because it needs no program path, so it works even when that path
    // cannot be read.
    if (!enabled)
        return disable_autostart(folders);
    auto executable = folders.executable_path();
    if (!executable)
        return fail_text("无法读取程序路径，不能设置开机自启。");
    return enable_autostart(folders, *executable);
}

}
