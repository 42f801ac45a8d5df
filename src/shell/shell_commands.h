#pragma once

// The shell's own commands of the page: show and hide the main window, and
// the program's update (check, then download, verify, start the installer
// and end the program).

#include "commands/handlers.h"
#include "shell/desktop_shell.h"
#include "shell/desktop_update.h"

namespace korvel::shell {

void register_shell_commands(commands::HandlerRegistry& handlers, DesktopShell& shell, platform::Machine const& machine);

// `updater` and `host` outlive the handlers; the installer is started through `processes`.
void register_desktop_update_commands(commands::HandlerRegistry& handlers, Host& host, DesktopUpdater& updater,
    std::shared_ptr<platform::Processes const> processes);

}
