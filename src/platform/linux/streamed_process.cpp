/*
 * Runs a child with its output streamed to a handler, and kills its whole tree on cancel, time
 * limit or early destruction. start() spawns the child and keeps the parent's pipe ends, a pidfd
 * and an eventfd; wait() polls them in one loop and reaps the child last. cancel() sets a flag and
 * wakes that poll, while write_input() and close_input() share the input pipe under a mutex.
 * Killing by id comes before reaping, since a reaped id may be given to another process.
 */
#include "platform/streamed_process.h"
#include "platform/fd.h"
#include "platform/linux/spawn_parts.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace korvel::platform {

namespace fs = std::filesystem;

struct StreamedProcess::Descriptors {
    Fd out;
    Fd err;
    Fd exit_watch; // the child's pidfd; readable once it has ended
    Fd wake; // an eventfd that cancel() writes
    Fd in; // the write end of standard input, when it is a pipe
    std::mutex in_mutex;
};

namespace {

// In a session of its own the child has no terminal and leads a new process
// group, through which its tree is killed.
Result<pid_t> spawn_in_own_group(StreamedProcessRequest const& request, int stdin_fd, int stdout_fd, int stderr_fd)
{
    SpawnSetup setup;
    setup.lead_own_session();
    // The duplicates do not close on exec, so the child keeps streams 0 to 2 while the descriptors
    // they were made from close.
    posix_spawn_file_actions_adddup2(&setup.m_actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.m_actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.m_actions, stderr_fd, STDERR_FILENO);
    if (request.working_dir)
        posix_spawn_file_actions_addchdir_np(&setup.m_actions, request.working_dir->c_str());
    // File actions run in the order they were added: closing 3 and up before the duplications
    // would take away their sources.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3);

    auto argv = argument_vector(request.program, request.args);
    auto env_entries = environment_with(request.extra_env);
    auto envp = entry_vector(env_entries);

    pid_t pid = 0;
    // The error is the return value here, not errno.
    int const error
        = posix_spawnp(&pid, request.program.c_str(), &setup.m_actions, &setup.m_attr, argv.data(), envp.data());
    if (error != 0)
        return fail_text(os_error_text(error));
    return pid;
}

// The parent of a process from /proc/<pid>/stat: "pid (comm) state ppid ...",
// where comm may hold blanks and parentheses of its own.
std::optional<pid_t> parent_of(std::string_view stat_line)
{
    // The last ')' ends comm even when comm holds one: in "7 (a) b) S 12 0" it is the one after b,
    // and four characters on, "12" begins.
    auto const close = stat_line.rfind(')');
    if (close == std::string_view::npos || close + 4 > stat_line.size())
        return std::nullopt;
    auto rest = stat_line.substr(close + 4); // past ") S "
    pid_t parent = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            break;
        parent = parent * 10 + (c - '0');
    }
    return parent;
}

std::optional<std::string> read_proc_file(fs::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[1024];
    for (;;) {
        auto const count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

// Reads the parent of each process in one pass over /proc, then follows the links down from the
// leader. This also finds descendants that have moved to another group or session, which a signal
// to the leader's group misses.
std::set<pid_t> descendants_of(pid_t leader)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto const stat = read_proc_file(it->path() / "stat");
        // A process may end between the listing and this read; it is simply left out.
        if (!stat)
            continue;
        if (auto parent = parent_of(*stat))
            children.emplace(*parent, static_cast<pid_t>(std::atol(name.c_str())));
    }
    std::set<pid_t> found;
    std::vector<pid_t> pending {leader};
    while (!pending.empty()) {
        auto const parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // Only a first sighting is followed, so the walk ends even if ids reused during the
            // scan make the links circular.
            if (found.insert(it->second).second)
                pending.push_back(it->second);
        }
    }
    return found;
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// WNOWAIT leaves the ended child unreaped, so its id stays its own and reap() can still collect
// the status. With WNOHANG the call also succeeds while the child runs, and then si_pid keeps its
// zero.
bool has_ended(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}

void kill_process_tree(pid_t leader)
{
    // Stopped first, so that nothing in the tree forks while it is walked.
    ::kill(-leader, SIGSTOP);
    std::set<pid_t> stopped;
    // A process may fork after the walk has read /proc but before its own stop arrives, so the
    // walk repeats until a round adds nobody. Round 1 may stop A, round 2 the child A had just
    // forked, and round 3 finds nothing new. The cap bounds the work for a tree that keeps
    // growing.
    for (int round = 0; round < 64; ++round) {
        bool grew = false;
        for (auto pid : descendants_of(leader)) {
            if (stopped.insert(pid).second) {
                ::kill(pid, SIGSTOP);
                grew = true;
            }
        }
        if (!grew)
            break;
    }
    ::kill(-leader, SIGKILL);
    ::kill(leader, SIGKILL);
    // Reaches the descendants outside the leader's group, which the group signal does not.
    for (auto pid : stopped)
        ::kill(pid, SIGKILL);
}

// The time limit counts from here, just after the spawn, not from the call to wait().
StreamedProcess::StreamedProcess(
    pid_t pid, std::unique_ptr<Descriptors> descriptors, std::optional<std::chrono::milliseconds> time_limit)
    : m_pid(pid)
    , m_descriptors(std::move(descriptors))
    , m_time_limit(time_limit)
    , m_started(std::chrono::steady_clock::now())
{
}

Result<std::unique_ptr<StreamedProcess>> StreamedProcess::start(StreamedProcessRequest const& request)
{
    auto out = TRY(make_pipe());
    auto err = TRY(make_pipe());
    Pipe in;
    if (request.input_pipe) {
        in = TRY(make_pipe());
        // A child that stops reading must never block the one who feeds it.
        ::fcntl(in.write_end.get(), F_SETFL, O_NONBLOCK);
    } else {
        // A child that reads its input meets end of file at once instead of reading this process's
        // own input.
        in.read_end = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!in.read_end)
            return fail_text(os_error_text(errno));
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return fail_text(os_error_text(errno));
    pid_t const pid
        = TRY(spawn_in_own_group(request, in.read_end.get(), out.write_end.get(), err.write_end.get()));
    auto descriptors = std::make_unique<Descriptors>();
    // Only the parent's ends are moved out. The child's ends stay in the locals and go with them:
    // a write end of out or err kept open here would stop wait() from ever seeing end of file.
    descriptors->in = std::move(in.write_end);
    descriptors->out = std::move(out.read_end);
    descriptors->err = std::move(err.read_end);
    descriptors->wake = std::move(wake);
    // Without pidfds (kernels before 5.3) the end is looked for between polls.
    descriptors->exit_watch = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return std::unique_ptr<StreamedProcess>(new StreamedProcess(pid, std::move(descriptors), request.time_limit));
}

// Without a finished wait() the child may still run, so its tree is killed first; reaping alone
// would block until it ended by itself.
StreamedProcess::~StreamedProcess()
{
    if (m_reaped)
        return;
    kill_process_tree(m_pid);
    reap(m_pid);
}

void StreamedProcess::cancel()
{
    // Flag first, then the wake-up. A cancel that falls between wait()'s look at the flag and its
    // poll still ends that poll, because the eventfd stays readable.
    m_cancel_requested = true;
    std::uint64_t const one = 1;
    [[maybe_unused]] auto written = ::write(m_descriptors->wake.get(), &one, sizeof one);
}

Result<void> StreamedProcess::write_input(std::string_view text)
{
    // Held during the write so that neither close_input() nor the end of wait() closes the
    // descriptor under it.
    std::lock_guard lock(m_descriptors->in_mutex);
    if (!m_descriptors->in)
        return fail_text("standard input is not a pipe");
    // A child that has gone raises SIGPIPE on this thread: held back here,
    // taken out again, and answered as the write's error.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written = 0;
    do
        written = ::write(m_descriptors->in.get(), text.data(), text.size());
    while (written < 0 && errno == EINTR);
    // Saved now, because the signal calls below may overwrite errno.
    int const error = errno;
    if (written < 0 && error == EPIPE) {
        timespec const now {0, 0};
        // The zero timeout takes a pending SIGPIPE without waiting for one. Left pending, it would
        // be delivered as soon as the old mask is restored.
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written < 0)
        return fail_text(os_error_text(error));
    // The pipe does not block, so a long text may go in partly: 100000 bytes into an empty pipe of
    // 65536 can leave written at 65536. The child may already have read that part, so sending the
    // whole text again would repeat it.
    if (static_cast<std::size_t>(written) != text.size())
        return fail_text("standard input took only part of the text");
    return {};
}

void StreamedProcess::close_input()
{
    std::lock_guard lock(m_descriptors->in_mutex);
    m_descriptors->in.reset();
}

ProcessOutcome StreamedProcess::wait(OutputHandler const& on_output)
{
    ProcessOutcome outcome;
    auto& d = *m_descriptors;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (m_time_limit)
        deadline = m_started + *m_time_limit;
    bool ended = false;
    char buffer[65536];
    for (;;) {
        if (m_cancel_requested) {
            outcome.cancelled = true;
            break;
        }
        if (!ended)
            ended = d.exit_watch ? false : has_ended(m_pid);
        // Both conditions count: a grandchild may hold the output open after the child has ended,
        // and a child may close its output and run on.
        if (ended && !d.out && !d.err)
            break;
        int timeout = -1;
        if (deadline) {
            auto const now = std::chrono::steady_clock::now();
            if (now >= *deadline) {
                outcome.timed_out = true;
                break;
            }
            // The cast drops fractions, so 0.4 ms left would give a timeout of 0 and a busy loop;
            // adding 1 makes it 1 ms. The cap of an hour keeps the value within int, and a longer
            // limit just goes round the loop again.
            timeout = static_cast<int>(std::min<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1, 3'600'000));
        }
        // No descriptor reports the child's end in this case, so the poll returns at least every
        // 100 ms to let has_ended() look.
        if (!ended && !d.exit_watch)
            timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        pollfd fds[4];
        nfds_t count = 0;
        // Closed descriptors are left out, so positions shift: once out is closed, err sits at
        // index 0. The returned index, or -1, is what ties a result to its descriptor.
        auto add = [&](Fd const& fd) -> int {
            if (!fd)
                return -1;
            fds[count] = {fd.get(), POLLIN, 0};
            return static_cast<int>(count++);
        };
        int const out_index = add(d.out);
        int const err_index = add(d.err);
        int const exit_index = ended ? -1 : add(d.exit_watch);
        // Its index is not needed: waking the poll is enough, as the flag is read at the top of
        // the loop.
        add(d.wake);
        int const ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Nothing can be watched any more: end the child rather than spin.
            outcome.cancelled = true;
            break;
        }
        auto drain = [&](int index, Fd& fd, OutputStream stream) {
            // Tests for any event, not just POLLIN: a hang-up may come alone, and the read that
            // follows returns 0 and closes the stream, which takes it out of the next poll.
            if (index < 0 || fds[index].revents == 0)
                return;
            ssize_t const got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0)
                on_output(stream, std::string_view(buffer, static_cast<std::size_t>(got)));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                fd.reset();
        };
        drain(out_index, d.out, OutputStream::Stdout);
        drain(err_index, d.err, OutputStream::Stderr);
        if (exit_index >= 0 && fds[exit_index].revents != 0)
            ended = true;
    }
    // The child is not reaped yet, so its id still names it and its group.
    if (outcome.cancelled || outcome.timed_out)
        kill_process_tree(m_pid);
    d.out.reset();
    d.err.reset();
    int const status = reap(m_pid);
    m_reaped = true;
    {
        std::lock_guard lock(d.in_mutex);
        d.in.reset();
    }
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

}
