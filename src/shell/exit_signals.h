#pragma once

// SIGINT and SIGTERM end the program through its host's event loop, so that it
// shuts down like a quit from the tray. The handler only writes to a pipe; a
// thread of ours reads it and asks the host to exit.

#include "shell/host/host.h"

namespace korvel::shell {

// Installs the handlers; signals that arrive before exit_on_signals() wait.
void catch_exit_signals();

// While it lives, a caught signal becomes host.exit(0). The reading thread
// lives on until the process ends, so the watch must end before the host does:
// a signal that arrives later (a second Ctrl+C during shutdown) reaches no host.
class [[nodiscard]] ExitSignalWatch {
public:
    explicit ExitSignalWatch(Host& host);
    ~ExitSignalWatch();
    ExitSignalWatch(ExitSignalWatch const&) = delete;
    ExitSignalWatch& operator=(ExitSignalWatch const&) = delete;
};

ExitSignalWatch exit_on_signals(Host& host);

}
