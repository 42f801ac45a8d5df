#include "platform/private_folder.h"

#include <cerrno>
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
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0)
        return fail("{} 不是当前用户的私有文件夹", folder.string());
    return {};
}

Result<std::uint64_t> available_space(std::filesystem::path const& path)
{
    struct statvfs status { };
    if (::statvfs(path.c_str(), &status) != 0)
        return fail_text(os_error_text(errno));
    return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_frsize);
}

}
