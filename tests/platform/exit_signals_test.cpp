#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "platform/exit_signals.h"

namespace korvel::platform {
namespace {

// The request reaches the watch on our own thread, not inside the handler.
TEST(ExitSignals, EachRequestReachesTheWatchWithItsSignal)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        std::promise<int> seen;
        ExitSignalWatch watch([&seen](int number) { seen.set_value(number); });
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_EQ(seen.get_future().get(), signal_number);
    }
}

}
}
