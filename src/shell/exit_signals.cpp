#include "shell/exit_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "base/log.h"

namespace korvel::shell {

namespace {

int g_pipe[2] = { -1, -1 };

void on_signal(int signal_number)
{
    auto saved = errno;
    auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}

void catch_exit_signals()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void exit_on_signals(Host& host)
{
    // Installed again: a library started since may have put its own in place.
    catch_exit_signals();
    std::thread([&host] {
        while (true) {
            unsigned char byte = 0;
            auto n = ::read(g_pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            log::get("korvel_lib")->info("exit_signal: signal={}", static_cast<int>(byte));
            host.exit(0);
        }
    }).detach();
}

}
