/*
 * Starts child processes and, where asked, feeds and captures their streams until they end. Both
 * ways of starting one, posix_spawnp and the fork used for resource limits, put the child in its
 * own session, so its pid also names its process group. run_within serves the three pipes from one
 * poll loop and then waits for the exit, with a deadline and an optional watcher over both phases.
 * Children started without a wait are reaped by a background thread.
 */
#include "platform/process.h"
#include "platform/bounded_process.h"
#include "platform/fd.h"
#include "platform/linux/spawn_parts.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <algorithm>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

bool has_limits(ResourceLimits const& limits)
{
    return limits.address_space_bytes || limits.cpu_seconds || limits.file_size_bytes;
}

// The program as execve needs it: a name without "/" is looked up in PATH.
std::optional<std::string> resolve_program(std::string const& program)
{
    // Taken as it stands, without a lookup. The exec comes after the chdir, so a relative path is
    // resolved in the working folder.
    if (program.find('/') != std::string::npos)
        return program;
    char const* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // Empty entries are skipped rather than read as the current folder: "/usr/bin::/bin" tries
        // /usr/bin and then /bin.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// AddressSanitizer reserves terabytes of shadow address space when a program
// starts, so a sanitizer build of a child cannot run under an address-space
// limit; such builds (tests only) keep the other limits.
std::optional<std::uint64_t> address_space_limit(ResourceLimits const& limits)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)limits;
    return std::nullopt;
#else
    return limits.address_space_bytes;
#endif
}

// posix_spawn cannot set resource limits, so a limited child is forked and
// sets them itself before exec; between fork and exec it makes only
// async-signal-safe calls. A failed exec reports its errno through a pipe
// that the exec closes.
Result<pid_t> spawn_limited(std::string const& program, std::vector<char*> const& argv,
    std::vector<char*> const& envp, std::optional<fs::path> const& working_dir, ResourceLimits const& limits,
    std::pair<int, int> const (&streams)[3])
{
    // The lookup builds strings and so allocates memory, which is not allowed between fork and
    // exec; it has to be finished before the fork.
    auto resolved = resolve_program(program);
    if (!resolved)
        return fail_text(os_error_text(ENOENT));
    auto report = TRY(make_pipe());
    struct Limit {
        int resource;
        std::optional<std::uint64_t> value;
    } const wanted[] = {{RLIMIT_AS, address_space_limit(limits)}, {RLIMIT_CPU, limits.cpu_seconds},
        {RLIMIT_FSIZE, limits.file_size_bytes}};
    pid_t pid = ::fork();
    if (pid < 0)
        return fail_text(os_error_text(errno));
    // The new session makes the child's pid its group id too, which the group kill in run_within
    // relies on.
    if (pid == 0) {
        ::setsid();
        // The signal mask and ignored signals survive an exec, so both are put back to their
        // defaults; otherwise the program would start with whatever this process had blocked or
        // ignored.
        sigset_t mask;
        sigemptyset(&mask);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ, SIGXCPU})
            ::signal(signal_number, SIG_DFL);
        // dup2 leaves close-on-exec off on the copy, so the streams stay open across the exec. A
        // pair with equal numbers is a stream shared with the parent and needs no copy.
        for (auto [from, to] : streams) {
            if (from != to)
                ::dup2(from, to);
        }
        if (working_dir && ::chdir(working_dir->c_str()) != 0) {
            int error = errno;
            (void)!::write(report.write_end.get(), &error, sizeof error);
            ::_exit(127);
        }
        // A child killed at a limit leaves no core file behind.
        rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        for (auto const& limit : wanted) {
            if (!limit.value)
                continue;
            // Soft and hard limit are set to the same value, so an unprivileged child cannot raise
            // it again.
            rlimit value {static_cast<rlim_t>(*limit.value), static_cast<rlim_t>(*limit.value)};
            if (::setrlimit(limit.resource, &value) != 0) {
                int error = errno;
                (void)!::write(report.write_end.get(), &error, sizeof error);
                ::_exit(127);
            }
        }
        // Closes everything above the standard streams except the report pipe, which must stay
        // open until the exec. With keep = 7 the ranges are 3 to 6 and 8 upwards.
        int keep = report.write_end.get();
        ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
        ::execve(resolved->c_str(), argv.data(), envp.data());
        int error = errno;
        (void)!::write(keep, &error, sizeof error);
        ::_exit(127);
    }
    // The parent's copy of the write end has to go first; while it is open, the read below would
    // not see the end of the pipe after a successful exec.
    report.write_end.reset();
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read_end.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // A full int means the child failed before or at the exec and is exiting, so it is reaped
    // here. End of file, got = 0, means the exec went through and closed the pipe.
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail_text(os_error_text(error));
    }
    return pid;
}

// Starts the child in a session of its own (no controlling terminal), so a
// time limit can kill everything it started through its process group.
Result<pid_t> spawn(std::string const& program, std::vector<std::string> const& args,
    std::optional<fs::path> const& working_dir, std::vector<std::pair<std::string, std::string>> const& extra_env,
    int stdin_fd, int stdout_fd, int stderr_fd, ResourceLimits const& limits = {})
{
    SpawnSetup setup;
    setup.lead_own_session();

    // A stream the child shares with us is left as it is, also when it is closed.
    std::pair<int, int> const streams[] = {{stdin_fd, STDIN_FILENO}, {stdout_fd, STDOUT_FILENO}, {stderr_fd, STDERR_FILENO}};
    // File actions run in the order they are added: the streams are put on 0 to 2 first, and then
    // everything from 3 up is closed. Swapped, the close would take the sources of the copies.
    for (auto [from, to] : streams) {
        if (from != to)
            posix_spawn_file_actions_adddup2(&setup.m_actions, from, to);
    }
    if (working_dir)
        posix_spawn_file_actions_addchdir_np(&setup.m_actions, working_dir->c_str());
    // Descriptors the program opened without O_CLOEXEC must not leak into children.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3);

    auto argv = argument_vector(program, args);
    auto env_entries = environment_with(extra_env);
    auto envp = entry_vector(env_entries);

    // The limited path repeats the session, streams and folder steps itself in the child; the
    // prepared setup serves posix_spawnp alone.
    if (has_limits(limits))
        return spawn_limited(program, argv, envp, working_dir, limits, streams);

    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno.
    int error = posix_spawnp(&pid, program.c_str(), &setup.m_actions, &setup.m_attr, argv.data(), envp.data());
    if (error != 0)
        return fail_text(os_error_text(error));
    return pid;
}

Result<Fd> open_dev_null(int flags)
{
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return fail_text(os_error_text(errno));
    return Fd(fd);
}

// Used on this process's pipe ends only. The two ends of a pipe have separate status flags, so the
// child's ends go on blocking as programs expect.
void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Blocks until the child ends and reaps it. The result is the raw wait status, to be taken apart
// with the WIF macros.
int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}

namespace {

// An error result means that the program was not started. Once it runs, a timeout, a stop by the
// watcher, a signal or a nonzero exit code all come back inside the outcome, with stopped set
// through the reference.
Result<ProcessOutcome> run_within(ProcessRequest const& request, ResourceLimits const& limits,
    std::function<bool()> const& keep_going, std::chrono::milliseconds watch_interval, bool& stopped)
{
    auto out = TRY(make_pipe());
    auto err = TRY(make_pipe());
    Pipe in;
    Fd null_in;
    if (request.stdin_data) {
        in = TRY(make_pipe());
    } else {
        null_in = TRY(open_dev_null(O_RDONLY));
    }
    int stdin_fd = request.stdin_data ? in.read_end.get() : null_in.get();
    pid_t pid = TRY(spawn(request.program, request.args, request.working_dir, request.extra_env, stdin_fd,
        out.write_end.get(), err.write_end.get(), limits));
    // The child has its own copies by now. If the write ends stayed open here, reading its output
    // would not reach end of file even after the child had exited.
    out.write_end.reset();
    err.write_end.reset();
    in.read_end.reset();
    null_in.reset();

    ProcessOutcome outcome;
    std::string_view pending_input = request.stdin_data ? std::string_view(*request.stdin_data) : std::string_view();
    if (request.stdin_data) {
        // The child may be slow to read, and a blocking write would then hold up the draining of
        // its output, so that both sides wait for each other. Empty input closes the pipe at once,
        // which the child sees as end of file.
        set_nonblocking(in.write_end.get());
        if (pending_input.empty())
            in.write_end.reset();
    }
    set_nonblocking(out.read_end.get());
    set_nonblocking(err.read_end.get());

    // Counted from after the start, on the steady clock, so a change of the system time does not
    // move it.
    auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    // The negative pid addresses the whole group. It must be called only before wait_for has
    // reaped the child, because until then the pid cannot pass to another process.
    auto kill_group = [pid] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    };
    // The watcher's verdict; between two looks the wait is at most one interval.
    auto next_look = std::chrono::steady_clock::now();
    // Milliseconds until the deadline or the next look, whichever comes first, or -1 once the
    // watcher has said no. The cast rounds down, so 1 is added to keep a rest of 0.4 ms from
    // becoming a zero wait that spins. With 5000 ms left and an interval of 200, the first call
    // asks keep_going at once and returns 201.
    auto watched_remaining = [&](std::chrono::steady_clock::time_point now) -> long long {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (!keep_going)
            return remaining;
        if (now >= next_look) {
            next_look = now + watch_interval;
            if (!keep_going()) {
                stopped = true;
                kill_group();
                return -1LL;
            }
        }
        auto until_look = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now).count() + 1;
        return std::min<long long>(remaining, until_look);
    };
    // How long the next poll may wait; -1 once the deadline has passed (the
    // group is then killed) or the watcher has stopped the run.
    auto next_wait = [&]() -> int {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            outcome.timed_out = true;
            kill_group();
            return -1;
        }
        auto remaining = watched_remaining(now);
        if (remaining < 0)
            return -1;
        // Capped at one hour to fit poll's int: 30 days would be 2,592,000,000 ms, above its
        // maximum. A wait cut short this way merely brings the loop round again.
        return static_cast<int>(std::min<long long>(remaining, 1000 * 60 * 60));
    };
    char buffer[65536];
    // Runs until both outputs reach their end, not until the child exits: a grandchild that
    // inherited a stream keeps the loop going, up to the deadline. Input still unwritten does not
    // hold it.
    while (out.read_end || err.read_end) {
        auto wait_ms = next_wait();
        if (wait_ms < 0)
            break;
        pollfd fds[3];
        nfds_t count = 0;
        // Closed streams are left out of the poll set, so positions shift from round to round; -1
        // marks a stream that is not in it.
        int out_index = -1, err_index = -1, in_index = -1;
        if (out.read_end) {
            out_index = static_cast<int>(count);
            fds[count++] = {out.read_end.get(), POLLIN, 0};
        }
        if (err.read_end) {
            err_index = static_cast<int>(count);
            fds[count++] = {err.read_end.get(), POLLIN, 0};
        }
        if (in.write_end) {
            in_index = static_cast<int>(count);
            fds[count++] = {in.write_end.get(), POLLOUT, 0};
        }
        // On a timeout ready is 0 and no revents are set, so the steps below do nothing and
        // next_wait decides at the top of the loop.
        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Reads once per round, up to the buffer size; what remains makes the next poll return at
        // once. Any event leads to a read, since a hangup may come without POLLIN and it is the
        // read returning 0 that closes the stream.
        auto drain = [&](int index, Fd& fd, std::string& sink) {
            if (index < 0 || fds[index].revents == 0)
                return;
            ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0)
                sink.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                fd.reset();
        };
        drain(out_index, out.read_end, outcome.stdout_bytes);
        drain(err_index, err.read_end, outcome.stderr_bytes);
        if (in_index >= 0 && fds[in_index].revents != 0) {
            // The pipe may take just a part: of 100,000 bytes it might accept 65,536, and the
            // other 34,464 wait for the next POLLOUT. A real write error drops the rest of the
            // input and closes the pipe, but the run goes on.
            ssize_t written = ::write(in.write_end.get(), pending_input.data(), pending_input.size());
            if (written > 0)
                pending_input.remove_prefix(static_cast<size_t>(written));
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                pending_input = {};
            if (pending_input.empty())
                in.write_end.reset();
        }
    }
    // A child still waiting for input has to see its end before its exit is awaited.
    in.write_end.reset();
    if (!outcome.timed_out && !stopped) {
        // The child may close its streams and go on running; the time limit
        // still holds for it, so wait on its pidfd until the deadline.
        Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        // A pidfd becomes readable when its process ends, so poll can wait for the exit with a
        // timeout, which waitpid has no way to do. next_wait also keeps asking the watcher here.
        while (child) {
            auto wait_ms = next_wait();
            if (wait_ms < 0)
                break;
            pollfd fd {child.get(), POLLIN, 0};
            int ready = ::poll(&fd, 1, wait_ms);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        }
    }
    // Reached after a kill as well, so a killed child does not stay behind as a zombie.
    int status = wait_for(pid);
    // Only one of the two fields is filled in: a child killed at the deadline reports SIGKILL as
    // its signal and gets no exit code.
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

}

Result<ProcessOutcome> run_process(ProcessRequest const& request)
{
    bool stopped = false;
    // Without a keep_going function the watcher branch returns early, so the zero interval is not
    // used.
    return run_within(request, {}, {}, std::chrono::milliseconds(0), stopped);
}

Result<BoundedOutcome> run_bounded_process(BoundedRequest const& request)
{
    BoundedOutcome outcome;
    outcome.process
        = TRY(run_within(request.process, request.limits, request.keep_going, request.watch_interval, outcome.stopped));
    return outcome;
}

// The null descriptors close on return, by which time the child holds its own copies. The thread
// exists to collect the exit status; without it the ended child would stay a zombie for as long as
// this process runs.
Result<pid_t> spawn_detached(
    std::string const& program, std::vector<std::string> const& args, std::optional<fs::path> const& working_dir)
{
    auto null_in = TRY(open_dev_null(O_RDONLY));
    auto null_out = TRY(open_dev_null(O_WRONLY));
    pid_t pid = TRY(spawn(program, args, working_dir, {}, null_in.get(), null_out.get(), null_out.get()));
    std::thread([pid] { wait_for(pid); }).detach();
    return pid;
}

Result<pid_t> spawn_beside_us(
    std::string const& program, std::vector<std::string> const& args, std::optional<fs::path> const& working_dir)
{
    // Passing our own stream numbers makes source and target equal, so nothing is copied and the
    // child writes where we do. It still has its own session, so Ctrl+C in our terminal does not
    // reach it.
    pid_t pid = TRY(spawn(program, args, working_dir, {}, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));
    std::thread([pid] { wait_for(pid); }).detach();
    return pid;
}

int current_process_id()
{
    return static_cast<int>(::getpid());
}

bool process_exists(int pid)
{
    // For kill, 0 and negative numbers address process groups, not a single process.
    if (pid <= 0)
        return false;
    // Signal 0 checks without sending anything. EPERM means that the process exists but belongs to
    // someone else; a zombie also counts as existing.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}
