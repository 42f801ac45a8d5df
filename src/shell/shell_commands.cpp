#include "shell/shell_commands.h"

namespace korvel::shell {

void register_shell_commands(commands::HandlerRegistry& handlers, DesktopShell& shell)
{
    handlers.direct("show_main_window", [&shell](commands::Call&) { return shell.show_main_window(); });
    handlers.direct("hide_main_window", [&shell](commands::Call&) { return shell.hide_main_window(); });
    static DesktopUpdater updater;
    register_desktop_update_commands(handlers, shell.host(), updater);
}

void register_desktop_update_commands(commands::HandlerRegistry& handlers, Host& host, DesktopUpdater& updater)
{
    handlers.blocking("check_desktop_update", [&updater](commands::Call&, std::string current_version) -> Result<commands::Output> {
        auto offered = TRY(updater.check(current_version));
        if (!offered)
            return commands::Output::null();
        return commands::Output::json(update_info_json(*offered));
    });
    handlers.blocking("download_and_install_desktop_update",
        [&updater, &host](commands::Call& call, std::string url, std::string version,
            std::optional<std::uint64_t> expected_size) -> Result<commands::Output> {
            auto installer = TRY(updater.prepare_update_installer(call.events, url, version, expected_size));
            // The page hears that installing begins before the installer can replace the program.
            call.events.emit(kUpdateInstallingEvent, nullptr);
            TRY(launch_update_installer(installer));
            host.exit(0);
            return commands::Output::null();
        });
}

}
