/*
 * Reads up to the first count bytes of a regular file. The path is first opened with O_PATH, which
 * reads nothing and cannot block on a FIFO; only after the type check is that same file reopened
 * for reading.
 */
#include "platform/file_head.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace korvel::platform {

Result<std::string> read_file_head(std::filesystem::path const& path, std::size_t count)
{
    Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle)
        return fail_text(os_error_text(errno));
    struct stat info { };
    if (::fstat(handle.get(), &info) != 0)
        return fail_text(os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return fail_text("not a regular file");
    // Reopened through its handle: the file looked at, whatever the name holds now.
    auto const self = "/proc/self/fd/" + std::to_string(handle.get());
    Fd file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return fail_text(os_error_text(errno));
    std::string head(count, '\0');
    std::size_t filled = 0;
    // One read may return less than asked, so it goes on until count or the end.
    while (filled < count) {
        auto const got = ::read(file.get(), head.data() + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail_text(os_error_text(errno));
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    // A shorter file gives a shorter string.
    head.resize(filled);
    return head;
}

}
