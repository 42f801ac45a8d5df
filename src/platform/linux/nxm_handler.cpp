#include "platform/nxm_handler.h"

#include <system_error>

#include "base/atomic_file.h"
#include "platform/desktop_entry.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// xdg-mime reads the same folders we write to: those of the machine, not of
// the process that happens to run us.
Result<std::vector<std::pair<std::string, std::string>>> xdg_environment(KnownFolders const& folders)
{
    return std::vector<std::pair<std::string, std::string>> {
        {"HOME", TRY(folders.home()).string()},
        {"XDG_CONFIG_HOME", TRY(folders.roaming_app_data()).string()},
        {"XDG_DATA_HOME", TRY(folders.local_app_data()).string()},
    };
}

Result<std::string> run_xdg_mime(Machine const& machine, std::vector<std::string> args)
{
    ProcessRequest request;
    request.program = "xdg-mime";
    request.args = std::move(args);
    request.time_limit = std::chrono::seconds(30);
    request.extra_env = TRY(xdg_environment(*machine.folders));
    auto outcome = TRY(machine.processes->run(request));
    if (!outcome.succeeded()) {
        auto detail = outcome.stderr_bytes.empty() ? outcome.stdout_bytes : outcome.stderr_bytes;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        return fail("xdg-mime 执行失败：{}", detail.empty() ? std::string("没有输出") : detail);
    }
    auto text = std::move(outcome.stdout_bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}

std::string nxm_entry_text(fs::path const& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvel\n"
           "Exec="
        + desktop_exec_argument(executable.string())
        + " %u\n"
          "MimeType=x-scheme-handler/nxm;\n"
          "NoDisplay=true\n"
          "Terminal=false\n";
}

Result<NxmHandlerState> register_nxm_handler(Machine const& machine, fs::path const& executable)
{
    // A line break in the path would end the Exec line and turn the rest into keys.
    if (executable.native().find_first_of("\r\n") != std::string::npos)
        return fail("程序路径包含换行符，无法注册 nxm 链接：{}", executable.string());
    // Asked before our entry exists: the desktop falls back to any entry that
    // names the scheme, ours included, when no default is set.
    auto current = TRY(run_xdg_mime(machine, {"query", "default", kNxmSchemeType}));

    auto folder = TRY(machine.folders->local_app_data()) / "applications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    TRY(write_file_atomic(*machine.files, folder / kNxmEntryName, nxm_entry_text(executable)));

    if (!current.empty() && current != kNxmEntryName)
        return NxmHandlerState {current, false};
    TRY(run_xdg_mime(machine, {"default", kNxmEntryName, kNxmSchemeType}));
    return NxmHandlerState {kNxmEntryName, true};
}

}
