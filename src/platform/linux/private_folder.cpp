/*
 * Makes sure that a folder exists, belongs to the current user and is closed to group and others,
 * and reports free disk space. The narrowing variant tries to tighten the mode, then leaves the
 * verdict to the strict check.
 */
#include "platform/private_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvel::platform {

Result<void> ensure_private_folder(std::filesystem::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail_text(os_error_text(errno));
    struct stat status { };
    if (::lstat(folder.c_str(), &status) != 0)
        return fail_text(os_error_text(errno));
    // lstat does not follow a link, so a link to a folder fails here too. Mode 0750 leaves 050
    // after the mask and is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        return fail("{} 不是当前用户的私有文件夹", folder.string());
    return {};
}

Result<void> ensure_private_folder_narrowed(std::filesystem::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail_text(os_error_text(errno));
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat status { };
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid()
            && (status.st_mode & 077) != 0)
            (void)::fchmod(fd, 0700);
        ::close(fd);
    }
    // Whatever could not be narrowed is refused here.
    return ensure_private_folder(folder);
}

Result<std::uint64_t> available_space(std::filesystem::path const& path)
{
    struct statvfs status { };
    if (::statvfs(path.c_str(), &status) != 0)
        return fail_text(os_error_text(errno));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_frsize);
}

}
