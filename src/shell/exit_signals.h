#pragma once

// SIGINT and SIGTERM end the program through its host's event loop, so that it
// shuts down like a quit from the tray.

#include "platform/exit_signals.h"
#include "shell/host/host.h"

namespace korvel::shell {

// Installs the handlers; signals that arrive before exit_on_signals() wait.
using platform::catch_exit_signals;

// While it lives, a caught signal becomes host.exit(0). The watch must end
// before the host does: a signal that arrives later (a second Ctrl+C during
// shutdown) reaches no host.
using platform::ExitSignalWatch;

ExitSignalWatch exit_on_signals(Host& host);

}
