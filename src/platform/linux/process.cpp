#include "platform/process.h"
#include "platform/linux/fd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <algorithm>
#include <string_view>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail_text(os_error_text(errno));
    return Pipe {Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&m_attr);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

std::vector<std::string> environment_with(std::vector<std::pair<std::string, std::string>> const& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (auto const& [key, value] : extra) {
            if (text.starts_with(key + "=")) {
                replaced = true;
                break;
            }
        }
        if (!replaced)
            entries.emplace_back(text);
    }
    for (auto const& [key, value] : extra)
        entries.push_back(key + "=" + value);
    return entries;
}

// Starts the child in a session of its own (no controlling terminal), so a
// time limit can kill everything it started through its process group.
Result<pid_t> spawn(std::string const& program, std::vector<std::string> const& args,
    std::optional<fs::path> const& working_dir, std::vector<std::pair<std::string, std::string>> const& extra_env,
    int stdin_fd, int stdout_fd, int stderr_fd)
{
    SpawnSetup setup;
    posix_spawnattr_setflags(&setup.m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&setup.m_attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&setup.m_attr, &defaults);

    // A stream the child shares with us is left as it is, also when it is closed.
    std::pair<int, int> const streams[] = {{stdin_fd, STDIN_FILENO}, {stdout_fd, STDOUT_FILENO}, {stderr_fd, STDERR_FILENO}};
    for (auto [from, to] : streams) {
        if (from != to)
            posix_spawn_file_actions_adddup2(&setup.m_actions, from, to);
    }
    if (working_dir)
        posix_spawn_file_actions_addchdir_np(&setup.m_actions, working_dir->c_str());
    // Descriptors the program opened without O_CLOEXEC must not leak into children.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    auto env_entries = environment_with(extra_env);
    std::vector<char*> envp;
    for (auto& entry : env_entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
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

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}

Result<ProcessOutcome> run_process(ProcessRequest const& request)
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
        out.write_end.get(), err.write_end.get()));
    out.write_end.reset();
    err.write_end.reset();
    in.read_end.reset();
    null_in.reset();

    ProcessOutcome outcome;
    std::string_view pending_input = request.stdin_data ? std::string_view(*request.stdin_data) : std::string_view();
    if (request.stdin_data) {
        set_nonblocking(in.write_end.get());
        if (pending_input.empty())
            in.write_end.reset();
    }
    set_nonblocking(out.read_end.get());
    set_nonblocking(err.read_end.get());

    auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    char buffer[65536];
    while (out.read_end || err.read_end) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            outcome.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[3];
        nfds_t count = 0;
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
        int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(remaining, 1000 * 60 * 60)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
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
            ssize_t written = ::write(in.write_end.get(), pending_input.data(), pending_input.size());
            if (written > 0)
                pending_input.remove_prefix(static_cast<size_t>(written));
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                pending_input = {};
            if (pending_input.empty())
                in.write_end.reset();
        }
    }
    in.write_end.reset();
    if (!outcome.timed_out) {
        // The child may close its streams and go on running; the time limit
        // still holds for it, so wait on its pidfd until the deadline.
        Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        while (child) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                outcome.timed_out = true;
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                break;
            }
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd fd {child.get(), POLLIN, 0};
            int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(remaining, 1000 * 60 * 60)));
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        }
    }
    int status = wait_for(pid);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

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
    pid_t pid = TRY(spawn(program, args, working_dir, {}, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));
    std::thread([pid] { wait_for(pid); }).detach();
    return pid;
}

int current_process_id()
{
    return static_cast<int>(::getpid());
}

Result<pid_t> spawn_windows_program(
    fs::path const& program, std::vector<std::string> const& args, std::optional<fs::path> const& working_dir)
{
    bool found = false;
    if (char const* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!found) {
            auto colon = rest.find(':');
            auto dir = rest.substr(0, colon);
            if (!dir.empty() && ::access((fs::path(dir) / "wine").c_str(), X_OK) == 0)
                found = true;
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!found)
        return fail_text("未找到 wine，无法在本系统上启动 Windows 程序。");
    std::vector<std::string> wine_args {program.string()};
    wine_args.insert(wine_args.end(), args.begin(), args.end());
    return spawn_detached("wine", wine_args, working_dir);
}

}
