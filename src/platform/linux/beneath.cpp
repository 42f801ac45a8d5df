/*
 * Opens entries below a folder without passing through a symbolic link, and hands out descriptors
 * so that later steps work on the very entry that was reached. hold_root opens the starting
 * folder; hold_below goes down from it with openat2 or, where that call is unavailable, part by
 * part through walk_components. check_no_link_below joins the two to test a path. Errors are errno
 * values: ELOOP for a link, EXDEV for a path that would leave the folder.
 */
#include "platform/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::error_code> beneath_error(int number)
{
    return std::unexpected(std::error_code(number, std::generic_category()));
}

// One component at a time, for kernels without openat2.
std::expected<Fd, std::error_code> walk_components(int root, fs::path const& relative)
{
    Fd current;
    int at = root;
    auto count = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    std::size_t index = 0;
    for (auto const& part : relative) {
        bool const last = ++index == count;
        if (part == "..")
            return beneath_error(EXDEV);
        // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the fstat below can
        // recognise it.
        Fd opened(::openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!opened)
            return beneath_error(errno);
        struct stat info { };
        if (::fstat(opened.get(), &info) != 0)
            return beneath_error(errno);
        if (S_ISLNK(info.st_mode))
            return beneath_error(ELOOP);
        // In a/b/file, a and b must be folders; file may be of another type.
        if (!last && !S_ISDIR(info.st_mode))
            return beneath_error(ENOTDIR);
        current = std::move(opened);
        // The next part is looked up from this descriptor, so renaming a folder already passed
        // cannot lead the walk elsewhere.
        at = current.get();
    }
    return current;
}

}

std::expected<Fd, std::error_code> hold_root(fs::path const& root, RootLink link, HoldFor hold)
{
    int flags = O_DIRECTORY | O_CLOEXEC | (hold == HoldFor::Path ? O_PATH : O_RDONLY);
    if (link == RootLink::Refused)
        flags |= O_NOFOLLOW;
    Fd fd(::open(root.c_str(), flags));
    if (fd)
        return fd;
    int const error = errno;
    // A link given as a refused root: O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for it.
    if (error == ENOTDIR && link == RootLink::Refused) {
        struct stat info { };
        if (::lstat(root.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return beneath_error(ELOOP);
    }
    return beneath_error(error);
}

std::expected<Fd, std::error_code> hold_below(int at, fs::path const& relative)
{
    // An absolute path would make openat ignore the descriptor, and the fallback walk has no check
    // of its own for it.
    if (relative.empty() || relative.is_absolute())
        return beneath_error(EXDEV);
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return Fd(static_cast<int>(fd));
    int const error = errno;
    // EPERM is included because a system call filter can answer it for openat2.
    if (error == ENOSYS || error == EPERM)
        return walk_components(at, relative);
    return beneath_error(error);
}

std::expected<Fd, std::error_code> hold_folder_in(int at, char const* name)
{
    Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
        return fd;
    int const error = errno;
    struct stat info { };
    if (error == ENOTDIR && ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return beneath_error(ELOOP);
    return beneath_error(error);
}

// Works only while the descriptor stays open, and only within this process, as /proc/self names
// the process that looks.
fs::path held_path(int fd)
{
    return fs::path("/proc/self/fd") / std::to_string(fd);
}

std::expected<EntryIdentity, std::error_code> identity_of(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return beneath_error(errno);
    return EntryIdentity {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::error_code check_no_link_below(fs::path const& root, fs::path const& path, LastComponent last)
{
    // Folders that do not exist yet reach nothing through a link.
    auto const missing = [](std::error_code const& error) { return error == std::errc::no_such_file_or_directory; };
    auto held = hold_root(root, RootLink::Refused);
    if (!held)
        return missing(held.error()) ? std::error_code() : held.error();
    auto relative = path.lexically_relative(root);
    if (relative.empty() || relative == ".")
        return {};
    // For root /r and path /r/a/b, NoLink checks a/b; otherwise only a is checked and b may itself
    // be a link.
    auto reached = last == LastComponent::NoLink ? relative : relative.parent_path();
    if (reached.empty())
        return {};
    auto below = hold_below(held->get(), reached);
    if (below || missing(below.error()))
        return {};
    return below.error();
}

}
