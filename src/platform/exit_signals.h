#pragma once

// The system's requests to end the program (SIGINT and SIGTERM here), turned
// into a call on a thread of ours: the handler only writes to a pipe, and one
// reading thread, started on first use, makes the call.

#include <functional>

namespace korvel::platform {

// Installs the handlers; requests that arrive before a watch exists wait.
void catch_exit_signals();

// While it lives, each request calls `on_signal` with the signal's number. A
// watch that ends waits for a call under way; a request that comes later
// reaches no one.
class [[nodiscard]] ExitSignalWatch {
public:
    explicit ExitSignalWatch(std::function<void(int signal_number)> on_signal);
    ~ExitSignalWatch();
    ExitSignalWatch(ExitSignalWatch const&) = delete;
    ExitSignalWatch& operator=(ExitSignalWatch const&) = delete;
};

}
