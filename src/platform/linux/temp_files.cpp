/*
 * Provides per-user private folders under the temp or runtime directory, creates files that must
 * not exist yet, and flushes written ones to disk. An existing folder is accepted only after its
 * type, owner and mode are checked.
 */
#include "platform/temp_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/environment.h"

namespace korvel::platform {

namespace {

Result<std::filesystem::path> private_dir_in(std::filesystem::path const& base)
{
    auto dir = base / fmt::format("korvel-{}", ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail_text(os_error_text(errno));
    struct stat st { };
    // lstat does not follow links, so a link in the folder's place fails the S_ISDIR test below.
    // The mode must give group and others nothing: 0750 & 077 leaves 050 and is refused.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail_text(os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return fail("临时文件夹 {} 不是当前用户的私有文件夹", dir.string());
    return dir;
}

}

Result<std::filesystem::path> private_temp_dir()
{
    std::filesystem::path base = "/tmp";
    if (auto tmp = env_var("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/')
        base = *tmp;
    return private_dir_in(base);
}

Result<std::filesystem::path> private_runtime_dir()
{
    if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
        return private_dir_in(*runtime);
    return private_temp_dir();
}

Result<void> flush_to_disk(std::FILE* file)
{
    // The order matters: fflush hands the stdio buffer to the kernel, and fsync can put on disk
    // only what the kernel has.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
        return fail_text(os_error_text(errno));
    return {};
}

Result<OwnedFile> create_file_exclusive(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail_text(os_error_text(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        ::close(fd);
        return fail_text(os_error_text(error));
    }
    return OwnedFile(file);
}

}
