#pragma once

// The shell's own commands of the page (show and hide the main window).

#include "commands/handlers.h"
#include "shell/desktop_shell.h"

namespace korvel::shell {

void register_shell_commands(commands::HandlerRegistry& handlers, DesktopShell& shell);

}
