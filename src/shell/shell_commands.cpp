/*
 * Binds the page's window, browse view and update commands to the shell by handing lambdas to the
 * registration functions. The lambdas refer to the shell, host and updater without owning them,
 * while `processes` is shared and stays alive with its handler.
 */
#include "shell/shell_commands.h"

#include "commands/register_shell_services.h"
#include "shell/browse_view.h"

namespace korvel::shell {

void register_shell_commands(commands::HandlerRegistry& handlers, DesktopShell& shell, platform::Machine const& machine)
{
    commands::register_window_commands(handlers,
        {[&shell] { return shell.show_main_window(); }, [&shell] { return shell.hide_main_window(); },
            [&shell] { return shell.host().tray_visible(); }});
    commands::register_browse_view_commands(handlers, browse_view_services(shell.host()));
    // Made on the first call, from that call's machine, and kept until the program ends, because
    // the update handlers hold a reference to it.
    static DesktopUpdater updater([machine] { return desktop_update_config(machine); });
    register_desktop_update_commands(handlers, shell.host(), updater, machine.processes);
}

void register_desktop_update_commands(commands::HandlerRegistry& handlers, Host& host, DesktopUpdater& updater,
    std::shared_ptr<platform::Processes const> processes)
{
    commands::register_update_commands(handlers,
        {[&updater](std::string const& current_version) { return updater.check(current_version); },
            [&updater, &host, processes](EventSink& events, std::string const& url, std::string const& version,
                std::optional<std::uint64_t> expected_size) -> Result<void> {
                // A failure here returns before the page is told of installing; a failure at the
                // launch returns before host.exit(), so the program keeps running.
                auto installer = TRY(updater.prepare_update_installer(events, url, version, expected_size));
                // The page hears that installing begins before the installer can replace the program.
                events.emit(kUpdateInstallingEvent, nullptr);
                TRY(launch_update_installer(*processes, installer));
                host.exit(0);
                return {};
            }});
}

}
