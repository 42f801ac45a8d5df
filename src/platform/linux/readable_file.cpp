/*
 * Opens a regular file below a chosen root for reading and records its device, inode, size and
 * modification time as its version. open_below takes a handle first, judges the type on it, then
 * reopens that same file through /proc for reading. The object owns the descriptor: a move hands
 * it on, release gives it up, and the destructor closes what is left.
 */
#include "platform/readable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/beneath.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

std::error_code error_of(int number)
{
    return {number, std::generic_category()};
}

}

std::expected<ReadableFile, std::error_code> ReadableFile::open_below(fs::path const& root, fs::path const& relative)
{
    if (relative.empty() || relative.is_absolute())
        return std::unexpected(error_of(EINVAL));
    // Dotted parts are refused, not resolved: "a/../b" fails even though it would stay below the
    // root.
    for (auto const& part : relative) {
        if (part == ".." || part == ".")
            return std::unexpected(error_of(EINVAL));
    }
    // The root is the one the user chose; below it nothing is followed.
    auto root_fd = hold_root(root, RootLink::Followed);
    if (!root_fd)
        return std::unexpected(root_fd.error());
    auto handle = hold_below(root_fd->get(), relative);
    if (!handle)
        return std::unexpected(handle.error() == std::errc::cross_device_link ? error_of(EINVAL) : handle.error());
    struct stat info { };
    if (::fstat(handle->get(), &info) != 0)
        return std::unexpected(error_of(errno));
    // Tested before the regular-file check, which would otherwise report a link as EINVAL instead
    // of ELOOP.
    if (S_ISLNK(info.st_mode))
        return std::unexpected(error_of(ELOOP));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(error_of(EINVAL));
    // Reopened through its handle: the regular file looked at, whatever the name now holds.
    auto self = "/proc/self/fd/" + std::to_string(handle->get());
    int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(error_of(errno));
    // Owns fd from here on, so the error returns below close it.
    ReadableFile file(fd, {});
    struct stat opened { };
    if (::fstat(fd, &opened) != 0)
        return std::unexpected(error_of(errno));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
        return std::unexpected(error_of(EINVAL));
    // The time is kept in nanoseconds: 5 s and 20 ns become 5,000,000,020.
    file.m_version = {static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino),
        static_cast<std::uint64_t>(opened.st_size),
        static_cast<std::int64_t>(opened.st_mtim.tv_sec) * 1'000'000'000 + opened.st_mtim.tv_nsec};
    return file;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_version(other.m_version)
{
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_version = other.m_version;
    }
    return *this;
}

ReadableFile::~ReadableFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// pread takes its own offset and leaves the file position alone, so reads do not disturb one
// another. The result may be shorter than count, is 0 at the end of the file, and is -1 with errno
// set on failure.
long ReadableFile::read_at(std::uint64_t offset, char* buffer, std::size_t count) const
{
    for (;;) {
        auto got = ::pread(m_fd, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return static_cast<long>(got);
    }
}

// From here the caller has to close the descriptor.
int ReadableFile::release()
{
    return std::exchange(m_fd, -1);
}

}
