#include "base/atomic_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_lock.h"

namespace korvel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }

    // close() can report a deferred write error, so it is checked once.
    int close()
    {
        int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail_text(os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> write_temp(std::filesystem::path const& temp, std::filesystem::path const& target, std::string_view content)
{
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0)
        return fail_text(os_error_text(errno));
    // A replaced file keeps its permissions.
    struct stat existing { };
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd.get(), existing.st_mode & 07777);
    auto written = write_all(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0)
        written = fail_text(os_error_text(errno));
    if (written && fd.close() != 0)
        written = fail_text(os_error_text(errno));
    // Only a temp file that this call created is removed.
    if (!written)
        ::unlink(temp.c_str());
    return written;
}

void sync_folder(std::filesystem::path const& folder)
{
    // Makes the rename itself durable; the new content is already in place,
    // so a folder that cannot be synced is not a failed write.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

Result<std::optional<std::string>> read_bytes(std::filesystem::path const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail_text(os_error_text(errno));
    }
    std::string content;
    struct stat info { };
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail_text(os_error_text(errno));
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(content));
}

std::string apply_mark(std::string content, ByteOrderMark mark)
{
    if (mark == ByteOrderMark::Skip) {
        auto kept = skip_byte_order_marks(content);
        content.erase(0, content.size() - kept.size());
    }
    return content;
}

}

std::filesystem::path temp_path_for(std::filesystem::path const& target)
{
    auto temp = target;
    temp += ".tmp";
    return temp;
}

Result<void> write_file_atomic(std::filesystem::path const& target, std::string_view content)
{
    FileLock lock(target);
    auto temp = temp_path_for(target);
    // Under the lock no writer of ours owns the temp name, so a file there is
    // left from a run that stopped mid-write.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return fail_text(os_error_text(errno));
    TRY(write_temp(temp, target, content));
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail_text(os_error_text(error));
    }
    sync_folder(target.parent_path());
    return {};
}

std::string_view skip_byte_order_marks(std::string_view text)
{
    while (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());
    return text;
}

Result<std::string> read_file(std::filesystem::path const& path, ByteOrderMark mark)
{
    auto content = TRY(read_bytes(path));
    if (!content)
        return fail_text(os_error_text(ENOENT));
    return apply_mark(*std::move(content), mark);
}

Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path, ByteOrderMark mark)
{
    auto content = TRY(read_bytes(path));
    if (!content)
        return std::optional<std::string>();
    return std::optional<std::string>(apply_mark(*std::move(content), mark));
}

Result<void> update_file(std::filesystem::path const& path, ByteOrderMark mark, FileChange const& change, LockScope scope)
{
    FileLock lock(path, scope);
    auto current = TRY(read_file_if_exists(path, mark));
    auto next = TRY(change(current));
    return write_file_atomic(path, next);
}

}
