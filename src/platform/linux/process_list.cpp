/*
 * Takes a snapshot of the running processes from /proc, where a folder with an all-digit name
 * stands for a pid. Name, first two arguments and owner are read one after another while processes
 * come and go, so an entry whose name or owner can no longer be read is left out.
 */
#include "platform/process_list.h"

#include <cctype>
#include <filesystem>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <system_error>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string const& text)
{
    if (text.empty())
        return false;
    // unsigned char, because isdigit is undefined for negative values.
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    return true;
}

// Plain reads: a process that ends while it is read makes read(2) fail with
// ESRCH, which must leave it out rather than throw from a stream buffer.
std::optional<std::string> read_small_file(fs::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    // Read to the end in pieces, since files in /proc do not give their real length beforehand.
    for (;;) {
        auto const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}

std::vector<RunningProcess> list_running_processes()
{
    std::vector<RunningProcess> processes;
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    // Without /proc the list is empty rather than an error.
    if (ec)
        return processes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const name = it->path().filename().string();
        if (!all_digits(name))
            continue;
        auto comm = read_small_file(it->path() / "comm");
        if (!comm)
            continue;
        if (!comm->empty() && comm->back() == '\n')
            comm->pop_back();
        RunningProcess process;
        process.pid = static_cast<pid_t>(std::stol(name));
        process.command_name = std::move(*comm);
        // Kernel threads and zombies have an empty command line.
        if (auto cmdline = read_small_file(it->path() / "cmdline")) {
            // Arguments are separated by NUL bytes. For "python", "app.py" and "-v", end0 is 6 and
            // the next NUL is at 13, so argv1 has 13 - 6 - 1 = 6 characters: "app.py".
            auto const end0 = cmdline->find('\0');
            process.argv0 = cmdline->substr(0, end0);
            if (end0 != std::string::npos && end0 + 1 < cmdline->size())
                process.argv1 = cmdline->substr(end0 + 1, cmdline->find('\0', end0 + 1) - end0 - 1);
        }
        struct stat owner { };
        // A process that ended after its name was read is dropped here.
        if (::stat(it->path().c_str(), &owner) != 0)
            continue;
        process.owner = owner.st_uid;
        processes.push_back(std::move(process));
    }
    return processes;
}

uid_t current_user_id()
{
    return ::getuid();
}

}
