#include "shell/shell_commands.h"

namespace korvel::shell {

void register_shell_commands(commands::HandlerRegistry& handlers, DesktopShell& shell)
{
    handlers.direct("show_main_window", [&shell](commands::Call&) { return shell.show_main_window(); });
    handlers.direct("hide_main_window", [&shell](commands::Call&) { return shell.hide_main_window(); });
}

}
