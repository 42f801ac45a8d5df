/*
 * Puts an operation through injected file faults and reports how far it got. The failure sweep
 * stays in this process and reads the layer's call count to see whether call k was reached; the
 * crash functions fork, and the child's exit status carries that answer back. The sweeps reset the
 * layer before each round, while crash_at uses it as it stands. Trouble with a run itself, such as
 * a failed fork, is recorded as a test failure and ends it.
 */
#include "support/crash_runner.h"

#include <charconv>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace korvel::test {

namespace {

// Far more calls than any operation under test makes: a sweep that gets
// here is an operation that never ends.
constexpr int kRoundLimit = 100'000;

}

int sweep_stride()
{
    // Worked out once per process, so a later change of the variable has no effect and a bad value
    // is reported a single time.
    static int const stride = [] {
        auto text = platform::process_environment()->get("KORVEL_SWEEP_STRIDE");
        int value = 1;
        if (!text || text->empty())
            return 1;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // Parsing stops at the first non-digit, so the end check is what turns down "5x".
        if (error != std::errc {} || end != text->data() + text->size() || value < 1) {
            ADD_FAILURE() << "KORVEL_SWEEP_STRIDE is not a whole number above 0: " << *text;
            return 1;
        }
        return value;
    }();
    return stride;
}

int sweep_failures(FaultFileLayer& layer, int error_number, Sweep const& sweep)
{
    for (int k = 1; k <= kRoundLimit; k += sweep_stride()) {
        sweep.prepare();
        layer.reset();
        layer.fail_at(k, error_number);
        sweep.operation();
        // Must be read before the reset below. An operation of five calls completes in round 6, or
        // in round 7 with a stride of 3.
        bool completed = layer.calls() < k;
        layer.reset();
        sweep.check(k, completed);
        // Only fatal failures stop the sweep; after a failed EXPECT it goes on.
        if (completed || ::testing::Test::HasFatalFailure())
            return k;
    }
    ADD_FAILURE() << "the operation did not end within " << kRoundLimit << " file calls";
    return kRoundLimit;
}

int sweep_crashes(FaultFileLayer& layer, Sweep const& sweep)
{
    for (int k = 1; k <= kRoundLimit; k += sweep_stride()) {
        sweep.prepare();
        layer.reset();
        pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return k;
        }
        if (child == 0) {
            // Armed after the fork, so only the child's copy of the layer is affected.
            layer.exit_at(k);
            sweep.operation();
            // Leaves without running destructors or exit handlers, and keeps the child from
            // returning into the test program.
            std::_Exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        bool crashed = WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitStatus;
        bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!crashed && !completed) {
            ADD_FAILURE() << "round " << k << ": the child ended with status " << status;
            return k;
        }
        sweep.check(k, completed);
        if (completed || ::testing::Test::HasFatalFailure())
            return k;
    }
    ADD_FAILURE() << "the operation did not end within " << kRoundLimit << " file calls";
    return kRoundLimit;
}

bool crash_at(FaultFileLayer& layer, std::function<bool(FileCallRecord const&)> where,
    std::function<void()> const& operation)
{
    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (child == 0) {
        layer.set_rule([where = std::move(where)](FileCallRecord const& call) -> std::optional<int> {
            if (where(call))
                std::_Exit(kCrashExitStatus);
            return std::nullopt;
        });
        operation();
        std::_Exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    // False both when the operation ran to its end and when a signal killed the child.
    return WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitStatus;
}

}
