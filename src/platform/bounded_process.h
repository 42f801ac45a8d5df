#pragma once

// A child process held within bounds: kernel limits it starts under (and
// every process it starts inherits), and a watcher asked while it runs.
// Past the address space an allocation fails, past the CPU time the kernel
// ends it, no file it writes grows beyond the file size, and a watcher that
// answers false has its whole process group killed at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "platform/process.h"

namespace korvel::platform {

struct ResourceLimits {
    std::optional<std::uint64_t> address_space_bytes;
    std::optional<std::uint64_t> cpu_seconds;
    std::optional<std::uint64_t> file_size_bytes;
};

struct BoundedRequest {
    ProcessRequest process;
    ResourceLimits limits;
    // Asked about every `watch_interval` while the child runs.
    std::function<bool()> keep_going;
    std::chrono::milliseconds watch_interval {std::chrono::milliseconds(20)};
};

struct BoundedOutcome {
    ProcessOutcome process;
    // The watcher answered false and the child was killed.
    bool stopped = false;

    bool succeeded() const { return !stopped && process.succeeded(); }
};

// run_process() within the bounds; fails only when the program cannot start.
Result<BoundedOutcome> run_bounded_process(BoundedRequest const& request);

}
