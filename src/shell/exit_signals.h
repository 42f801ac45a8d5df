#pragma once

// SIGINT and SIGTERM end the program through its host's event loop, so that it
// shuts down like a quit from the tray. block_exit_signals() must run before
// any other thread starts (threads inherit the mask).

#include "shell/host/host.h"

namespace korvel::shell {

void block_exit_signals();
// Starts a detached thread that waits for the signals and asks `host` to exit with code 0.
void exit_on_signals(Host& host);

}
