#pragma once

// SIGINT and SIGTERM end the program through its host's event loop, so that it
// shuts down like a quit from the tray. The handler only writes to a pipe; a
// thread of ours reads it and asks the host to exit.

#include "shell/host/host.h"

namespace korvel::shell {

// Installs the handlers; signals that arrive before exit_on_signals() wait.
void catch_exit_signals();
// Starts the thread that turns a caught signal into host.exit(0).
void exit_on_signals(Host& host);

}
