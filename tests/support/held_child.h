#pragma once

// A forked child process that can be stopped at one point of its work: the
// body calls `hold()`, which tells the parent it got there and waits until the
// parent releases it. With it a test has another process sit inside a locked
// read-change-write while this one tries its own.

#include <filesystem>
#include <functional>

#include <sys/types.h>

namespace korvel::test {

class HeldChild {
public:
    using Body = std::function<int(std::function<void()> const& hold)>;

    // The body's answer is the child's exit status.
    explicit HeldChild(Body const& body);
    ~HeldChild();
    HeldChild(HeldChild const&) = delete;
    HeldChild& operator=(HeldChild const&) = delete;

    // True once the child is at its hold; false when it ended before.
    bool wait_held();
    void release();
    // The exit status, or -1 when the child did not exit normally.
    int join();

private:
    pid_t m_pid = -1;
    int m_from_child = -1;
    int m_to_child = -1;
};

// Polls (with a generous bound) until some process waits for the flock of
// `lock_file`, or `gave_up()` answers true. True when a waiter was seen.
bool wait_for_flock_waiter(std::filesystem::path const& lock_file, std::function<bool()> const& gave_up);

}
