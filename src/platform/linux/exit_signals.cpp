#include "platform/exit_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "base/log.h"

namespace korvel::platform {

namespace {

int g_pipe[2] = {-1, -1};

// The watch a request is handed to; guarded, so that a watch that ends waits
// for a call already under way.
std::mutex g_target_mutex;
std::function<void(int)> g_target;
std::once_flag g_reader_started;

void on_signal(int signal_number)
{
    auto saved = errno;
    auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void read_signals()
{
    while (true) {
        unsigned char byte = 0;
        auto n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard lock(g_target_mutex);
        log::get("korvel_lib")->info("exit_signal: signal={}", static_cast<int>(byte));
        if (g_target)
            g_target(static_cast<int>(byte));
    }
}

}

void catch_exit_signals()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

ExitSignalWatch::ExitSignalWatch(std::function<void(int signal_number)> on_signal)
{
    // Installed again: a library started since may have put its own in place.
    catch_exit_signals();
    {
        std::lock_guard lock(g_target_mutex);
        g_target = std::move(on_signal);
    }
    std::call_once(g_reader_started, [] { std::thread(read_signals).detach(); });
}

ExitSignalWatch::~ExitSignalWatch()
{
    std::lock_guard lock(g_target_mutex);
    g_target = nullptr;
}

}
