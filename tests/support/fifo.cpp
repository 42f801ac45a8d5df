#include "support/fifo.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::test {

bool make_fifo(std::filesystem::path const& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

std::string read_fifo_report(std::filesystem::path const& path, std::chrono::milliseconds bound)
{
    // Opened without waiting, so that a writer that never comes costs `bound`, not the test.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    auto const until = std::chrono::steady_clock::now() + bound;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        // A hang-up is seen only after a writer opened since this open: it has closed.
        else if (got == 0 && (pfd.revents & POLLHUP))
            break;
        else if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

}
