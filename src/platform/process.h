#pragma once

// Child processes: started without a terminal, standard input from /dev/null
// unless the caller feeds it, output captured, and a time limit after which the
// whole process group is killed. Every child is reaped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvel::platform {

struct ProcessRequest {
    std::string program; // looked up in PATH when it holds no "/"
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::optional<std::string> stdin_data;
    std::chrono::milliseconds time_limit {std::chrono::seconds(60)};
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ProcessOutcome {
    std::optional<int> exit_code; // none when a signal ended the child
    std::optional<int> signal;
    bool timed_out = false;
    // Ended because the caller cancelled it (a streamed process).
    bool cancelled = false;
    std::string stdout_bytes;
    std::string stderr_bytes;

    bool succeeded() const { return !timed_out && !cancelled && exit_code == 0; }
};

// The exit status a Linux parent reads when a program ends with the code
// 0xFFFFFF9A (as SteamCMD does after it has updated and restarted itself):
// only the low byte of an exit code reaches the parent.
inline constexpr int kRestartedSelfExitStatus = 154;

// The id of this process, for names that must differ between processes.
int current_process_id();
// Whether a process with this id exists (of any user).
bool process_exists(int pid);

// Runs the program to its end (or its time limit). Fails only when the
// program cannot be started, with the system's error text.
Result<ProcessOutcome> run_process(ProcessRequest const& request);

// Starts the program and returns at once; nothing of the child is kept open,
// and a background waiter reaps it when it ends.
Result<pid_t> spawn_detached(std::string const& program, std::vector<std::string> const& args,
    std::optional<std::filesystem::path> const& working_dir = std::nullopt);

// A program that runs beside us as an application of its own: started and
// reaped as spawn_detached does, in a session of its own, but with our
// standard streams, so that what it prints shows where ours does.
Result<pid_t> spawn_beside_us(std::string const& program, std::vector<std::string> const& args,
    std::optional<std::filesystem::path> const& working_dir = std::nullopt);

}
