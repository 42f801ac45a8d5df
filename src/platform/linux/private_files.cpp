/*
 * Appends bytes in one write to a file created with access for its owner alone, and refuses a
 * symbolic link or whatever is not a regular file.
 */
#include "platform/private_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform {

Result<void> append_to_private_file(std::filesystem::path const& path, std::string_view bytes)
{
    // O_NONBLOCK keeps a FIFO planted under the name from holding the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail_text(std::strerror(errno));
    struct stat st { };
    Result<void> outcome;
    // Judged on the open descriptor, so the file checked is the one written, whatever the name
    // holds by then.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        outcome = fail_text("not a regular file");
    } else {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 || static_cast<std::size_t>(written) != bytes.size())
            outcome = fail_text(written < 0 ? std::strerror(errno) : "short write");
    }
    ::close(fd);
    return outcome;
}

}
