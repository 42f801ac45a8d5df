#include "platform/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/fd.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

std::error_code error_of(int number)
{
    return {number, std::generic_category()};
}

// Folders that do not exist yet reach nothing through a link.
bool missing(int number)
{
    return number == ENOENT;
}

// A walk of one component at a time, for kernels without openat2.
std::error_code walk(int root, fs::path const& relative, bool last_too)
{
    Fd current;
    int at = root;
    auto count = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    std::size_t index = 0;
    for (auto const& part : relative) {
        if (++index == count && !last_too)
            break;
        int fd = ::openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return missing(errno) ? std::error_code() : error_of(errno);
        Fd opened(fd);
        struct stat info { };
        if (::fstat(fd, &info) != 0)
            return error_of(errno);
        if (S_ISLNK(info.st_mode))
            return error_of(ELOOP);
        if (!S_ISDIR(info.st_mode))
            return index == count ? std::error_code() : error_of(ENOTDIR);
        current = std::move(opened);
        at = current.get();
    }
    return {};
}

}

std::error_code check_no_link_below(fs::path const& root, fs::path const& path, LastComponent last)
{
    int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0) {
        int error = errno;
        if (missing(error))
            return {};
        // A link given as the root itself: O_NOFOLLOW with O_DIRECTORY refuses it.
        return error_of(error == ENOTDIR ? ELOOP : error);
    }
    Fd root_owner(root_fd);
    auto relative = path.lexically_relative(root);
    if (relative.empty() || relative == ".")
        return {};
    bool last_too = last == LastComponent::NoLink;
    auto reached = last_too ? relative : relative.parent_path();
    if (reached.empty())
        return {};
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root_fd, reached.c_str(), &how, sizeof how);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return {};
    }
    int error = errno;
    if (error == ENOSYS || error == EPERM)
        return walk(root_fd, relative, last_too);
    if (missing(error))
        return {};
    return error_of(error);
}

}
