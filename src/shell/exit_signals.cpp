#include "shell/exit_signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

#include "base/log.h"

namespace korvel::shell {

namespace {

sigset_t exit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}

void block_exit_signals()
{
    auto set = exit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void exit_on_signals(Host& host)
{
    std::thread([&host] {
        auto set = exit_signals();
        while (true) {
            int signal_number = 0;
            if (sigwait(&set, &signal_number) != 0)
                continue;
            log::get("korvel_lib")->info("exit_signal: signal={}", signal_number);
            host.exit(0);
        }
    }).detach();
}

}
