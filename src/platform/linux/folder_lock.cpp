/*
 * Holds an exclusive flock on a lock file for as long as the returned object lives. take() answers
 * a lock, a null pointer when the lock is already held elsewhere, or an error; is_on() then tells
 * whether a path still names the locked file.
 */
#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform {

Result<std::unique_ptr<FolderLock>> FolderLock::take(std::filesystem::path const& lock_file)
{
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return fail("{}: {}", lock_file.string(), os_error_text(errno));
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("{}: not a regular file", lock_file.string());
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::unique_ptr<FolderLock>();
        return fail("{}: {}", lock_file.string(), os_error_text(error));
    }
    std::unique_ptr<FolderLock> lock(new FolderLock());
    lock->m_fd = fd;
    return lock;
}

bool FolderLock::is_on(std::filesystem::path const& lock_file) const
{
    struct stat held { };
    struct stat there { };
    // Device and inode together identify a file, so a lock file deleted and created anew under the
    // same name answers false, as does a symbolic link.
    return ::fstat(m_fd, &held) == 0 && ::lstat(lock_file.c_str(), &there) == 0 && held.st_dev == there.st_dev
        && held.st_ino == there.st_ino;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

}
