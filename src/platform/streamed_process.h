#pragma once

// A child process whose output is handed over while it runs: started with
// standard input from /dev/null (or a pipe it is fed through) and its two
// output streams on pipes, in a
// session (and so a process group) of its own. A cancel from any thread, or
// the time limit, kills its whole tree: the group and every descendant that
// left it. The child is always reaped, and its tree is only signalled while
// the child is not yet reaped, so a reused process id is never hit.
//
//     auto child = TRY(StreamedProcess::start({.program = "steamcmd", .args = {...}}));
//     auto outcome = child->wait([&](OutputStream stream, std::string_view block) { ... });

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace korvel::platform {

struct StreamedProcessRequest {
    std::string program; // looked up in PATH when it holds no "/"
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> extra_env;
    // None: the child runs until it ends or is cancelled.
    std::optional<std::chrono::milliseconds> time_limit;
    // Standard input is a pipe that write_input() feeds, not /dev/null.
    bool input_pipe = false;
};

enum class OutputStream {
    Stdout,
    Stderr,
};

class StreamedProcess {
public:
    // Called on the waiting thread with each block as it arrives (at most 64 KiB).
    using OutputHandler = std::function<void(OutputStream stream, std::string_view block)>;

    // Fails only when the program cannot be started, with the system's text.
    static Result<std::unique_ptr<StreamedProcess>> start(StreamedProcessRequest const& request);

    // A child still running is killed with its tree and reaped.
    ~StreamedProcess();
    StreamedProcess(StreamedProcess const&) = delete;
    StreamedProcess& operator=(StreamedProcess const&) = delete;

    pid_t pid() const { return m_pid; }

    // From any thread, at any time: the waiting thread kills the tree and
    // wait() answers with `cancelled` set. A cancel before wait() counts too.
    void cancel();

    // From any thread: writes `text` to the child's standard input (a pipe
    // asked for at the start). Never blocks; fails when the child does not
    // read (it ended or its pipe is full) or has no such pipe.
    Result<void> write_input(std::string_view text);
    // Closes that pipe: the child reads the end of its input.
    void close_input();

    // Hands over the output until the child has ended and closed both streams,
    // or until a cancel or the time limit, then reaps it. Called once; the
    // outcome carries no output bytes (they went to `on_output`).
    ProcessOutcome wait(OutputHandler const& on_output);

private:
    struct Descriptors;
    StreamedProcess(pid_t pid, std::unique_ptr<Descriptors> descriptors,
        std::optional<std::chrono::milliseconds> time_limit);

    pid_t m_pid;
    std::unique_ptr<Descriptors> m_descriptors;
    std::optional<std::chrono::milliseconds> m_time_limit;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<bool> m_cancel_requested {false};
    bool m_reaped = false;
};

// SIGKILL to the process group of `leader` (whose id is the group's) and to
// every descendant of `leader` found in /proc, also those in other groups.
// The caller must hold `leader` unreaped, so that its id names it still.
void kill_process_tree(pid_t leader);

}
