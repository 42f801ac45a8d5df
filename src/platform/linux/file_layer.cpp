/*
 * Carries out the FileLayer operations as Linux system calls, turning errno into a FileResult.
 * Path calls other than device_of first go through at_of, which picks the folder descriptor and
 * name to start from; the calls with _at in their name take both from the caller. Opening for
 * reading adds a type check, and copying falls back to plain reads and writes where the kernel
 * cannot copy between the files. The layer keeps no state, and the descriptors it returns stay
 * open until the caller closes them.
 */
#include "platform/file_layer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// Must be called before anything else that can change errno, such as close.
std::unexpected<std::error_code> last_error()
{
    return file_error(errno);
}

FileResult<void> checked(int result)
{
    if (result != 0)
        return last_error();
    return {};
}

FileInfo info_of(struct stat const& status)
{
    FileInfo info;
    // A FIFO, socket or device matches none of these and keeps FileInfo's default type.
    if (S_ISREG(status.st_mode))
        info.type = FileType::Regular;
    else if (S_ISDIR(status.st_mode))
        info.type = FileType::Directory;
    else if (S_ISLNK(status.st_mode))
        info.type = FileType::Symlink;
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.inode = static_cast<std::uint64_t>(status.st_ino);
    info.links = static_cast<std::uint64_t>(status.st_nlink);
    // Keeps the setuid, setgid and sticky bits along with the nine permission bits; the file type
    // bits are dropped.
    info.permissions = status.st_mode & 07777;
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    info.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return info;
}

int open_flags(OpenFor mode)
{
    switch (mode) {
    case OpenFor::Reading:
        // Without blocking, so that a FIFO at the path answers at once and is then refused.
        return O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    case OpenFor::NewFile:
        // O_EXCL makes an existing name an error, so the caller knows the file is its own new one.
        return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    case OpenFor::LockFile:
        // No O_EXCL and no O_TRUNC: a lock file already there is opened as it is.
        return O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    case OpenFor::Folder:
        return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

// A file opened for reading must be something with bytes of its own: a FIFO,
// socket or device is never read (it could block for ever or never end).
FileResult<int> checked_for_reading(int fd, OpenFor mode)
{
    if (mode != OpenFor::Reading)
        return fd;
    struct stat status { };
    // Besides the type check, O_NONBLOCK is taken off again, so that later reads wait as usual.
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        error = ENXIO;
    else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    // On refusal the descriptor is closed here, since the caller gets only the error; that error
    // was saved earlier because close can change errno.
    if (error == 0)
        return fd;
    ::close(fd);
    return std::unexpected(std::error_code(error, std::generic_category()));
}

// For file systems without copy_file_range between the two files.
FileResult<std::uint64_t> copy_by_reading(int from, int to, std::uint64_t length)
{
    char buffer[65536];
    std::uint64_t copied = 0;
    while (copied < length) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, length - copied));
        ssize_t count = ::read(from, buffer, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return last_error();
        if (count == 0)
            break;
        // One write may take only part of the buffer, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < count;) {
            ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return last_error();
            done += written;
        }
        copied += static_cast<std::uint64_t>(count);
    }
    return copied;
}

// Where a call on a path starts. A path naming an entry inside a folder this
// process holds open ("/proc/self/fd/<fd>/<name>", as the deployment's rooted
// layer names them) is looked up from that descriptor, just as the kernel
// goes on from the open folder the link stands for, without /proc's own
// lookups on the way; any other path from the working folder.
struct At {
    int folder = AT_FDCWD;
    char const* name = nullptr;
};

// /proc/self/fd/7/data/x becomes descriptor 7 with the name data/x, while /proc/self/fd/7 alone is
// kept whole. The name points into the path's own text, so the path must outlive the result.
At at_of(fs::path const& path)
{
    constexpr std::string_view held = "/proc/self/fd/";
    std::string_view const text = path.native();
    if (text.starts_with(held)) {
        auto const rest = text.substr(held.size());
        auto const slash = rest.find('/');
        if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size()) {
            int fd = -1;
            auto const [end, error] = std::from_chars(rest.data(), rest.data() + slash, fd);
            // The digits must fill the whole part: 7x, a negative number or one too big for an int
            // leaves the path as it was.
            if (error == std::errc() && end == rest.data() + slash && fd >= 0)
                return {fd, path.c_str() + held.size() + slash + 1};
        }
    }
    return {AT_FDCWD, path.c_str()};
}

class PosixFileLayer final : public FileLayer {
public:
    FileResult<FileInfo> stat(fs::path const& path) override
    {
        struct stat status { };
        auto const at = at_of(path);
        if (::fstatat(at.folder, at.name, &status, 0) != 0)
            return last_error();
        return info_of(status);
    }

    FileResult<FileInfo> lstat(fs::path const& path) override
    {
        struct stat status { };
        auto const at = at_of(path);
        if (::fstatat(at.folder, at.name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return last_error();
        return info_of(status);
    }

    FileResult<FileInfo> lstat_at(int folder, fs::path const& name) override
    {
        struct stat status { };
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return last_error();
        return info_of(status);
    }

    FileResult<void> link_at(int from_folder, fs::path const& from_name, int to_folder, fs::path const& to_name) override
    {
        // With flags 0 a from_name that is a symbolic link gets a second name itself; its target
        // is not touched.
        return checked(::linkat(from_folder, from_name.c_str(), to_folder, to_name.c_str(), 0));
    }

    // The permissions count only when the mode creates a file, and the kernel takes the umask off
    // them.
    FileResult<int> open_at(int folder, fs::path const& name, OpenFor mode, std::uint32_t permissions) override
    {
        for (;;) {
            int fd = ::openat(folder, name.c_str(), open_flags(mode), static_cast<mode_t>(permissions));
            if (fd >= 0)
                return checked_for_reading(fd, mode);
            if (errno != EINTR)
                return last_error();
        }
    }

    FileResult<void> rename_no_replace_at(int from_folder, fs::path const& from_name, int to_folder,
        fs::path const& to_name) override
    {
        // The kernel tests and renames in one step, so an existing target gives EEXIST and no
        // other process can slip a file in between.
        return checked(::renameat2(from_folder, from_name.c_str(), to_folder, to_name.c_str(), RENAME_NOREPLACE));
    }

    FileResult<int> open(fs::path const& path, OpenFor mode, std::uint32_t permissions) override
    {
        auto const at = at_of(path);
        for (;;) {
            int fd = ::openat(at.folder, at.name, open_flags(mode), static_cast<mode_t>(permissions));
            if (fd >= 0)
                return checked_for_reading(fd, mode);
            if (errno != EINTR)
                return last_error();
        }
    }

    FileResult<void> close(int fd) override
    {
        // A close interrupted by a signal has still released the descriptor.
        if (::close(fd) != 0 && errno != EINTR)
            return last_error();
        return {};
    }

    FileResult<void> write(int fd, std::string_view bytes) override
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    // Leaves the descriptor's own position where it was, unlike write.
    FileResult<void> write_at(int fd, std::uint64_t offset, std::string_view bytes) override
    {
        while (!bytes.empty()) {
            ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
            // Offset and remaining bytes move together: writing 10 bytes at 100 with 4 taken goes
            // on with 6 at 104.
            offset += static_cast<std::uint64_t>(written);
        }
        return {};
    }

    FileResult<void> reserve(int fd, std::uint64_t length, Reservation how) override
    {
        // fallocate refuses a length of 0, so that case goes straight to ftruncate.
        if (how == Reservation::Allocated && length > 0) {
            // The call itself, not posix_fallocate: where the file system cannot
            // allocate ahead, that one writes a byte into every block instead.
            int error = 0;
            do {
                error = ::fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0 ? 0 : errno;
            } while (error == EINTR);
            // fallocate with mode 0 has also grown the file to length; it never shortens a longer
            // one, while ftruncate below sets the exact length.
            if (error == 0)
                return {};
            // File systems without block allocation ahead take the length alone.
            if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL)
                return file_error(error);
        }
        while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
            if (errno != EINTR)
                return last_error();
        }
        return {};
    }

    FileResult<void> fsync(int fd) override { return checked(::fsync(fd)); }

    FileResult<void> sync_file_system(int fd) override { return checked(::syncfs(fd)); }

    FileResult<FileInfo> fstat(int fd) override
    {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            return last_error();
        return info_of(status);
    }

    // Returns after one successful read, which may be shorter than the span; 0 for a non-empty
    // span means the end.
    FileResult<std::size_t> read(int fd, std::span<char> into) override
    {
        for (;;) {
            ssize_t count = ::read(fd, into.data(), into.size());
            if (count >= 0)
                return static_cast<std::size_t>(count);
            if (errno != EINTR)
                return last_error();
        }
    }

    FileResult<void> set_permissions(int fd, std::uint32_t permissions) override
    {
        // Unlike the permissions given to open or mkdir, these are not cut by the umask.
        return checked(::fchmod(fd, static_cast<mode_t>(permissions)));
    }

    // Waits until the lock is free. It belongs to the open file, so a second open of the same file
    // in this process waits too, and it goes when the last copy of the descriptor is closed.
    FileResult<void> lock(int fd) override
    {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return last_error();
        }
        return {};
    }

    FileResult<void> link(fs::path const& existing, fs::path const& created) override
    {
        auto const from = at_of(existing);
        auto const to = at_of(created);
        return checked(::linkat(from.folder, from.name, to.folder, to.name, 0));
    }

    FileResult<void> symlink(fs::path const& target, fs::path const& created) override
    {
        // Only the new link's place goes through at_of; the target is stored as the text given.
        auto const at = at_of(created);
        return checked(::symlinkat(target.c_str(), at.folder, at.name));
    }

    FileResult<fs::path> read_link(fs::path const& path) override
    {
        std::string buffer(256, '\0');
        auto const at = at_of(path);
        for (;;) {
            ssize_t length = ::readlinkat(at.folder, at.name, buffer.data(), buffer.size());
            if (length < 0)
                return last_error();
            // readlinkat cuts a long target without saying so, so a full buffer may be incomplete:
            // 255 bytes are returned, 256 lead to another try with 512.
            if (static_cast<std::size_t>(length) < buffer.size()) {
                buffer.resize(static_cast<std::size_t>(length));
                return fs::path(buffer);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    FileResult<void> rename_no_replace(fs::path const& from, fs::path const& to) override
    {
        auto const source = at_of(from);
        auto const target = at_of(to);
        return checked(::renameat2(source.folder, source.name, target.folder, target.name, RENAME_NOREPLACE));
    }
    // Swaps two entries in one step; both must exist.
    FileResult<void> rename_exchange(fs::path const& a, fs::path const& b) override
    {
        auto const first = at_of(a);
        auto const second = at_of(b);
        return checked(::renameat2(first.folder, first.name, second.folder, second.name, RENAME_EXCHANGE));
    }

    FileResult<void> rename(fs::path const& from, fs::path const& to) override
    {
        auto const source = at_of(from);
        auto const target = at_of(to);
        return checked(::renameat(source.folder, source.name, target.folder, target.name));
    }

    FileResult<void> unlink(fs::path const& path) override
    {
        auto const at = at_of(path);
        return checked(::unlinkat(at.folder, at.name, 0));
    }

    FileResult<void> mkdir(fs::path const& path, std::uint32_t permissions) override
    {
        auto const at = at_of(path);
        return checked(::mkdirat(at.folder, at.name, static_cast<mode_t>(permissions)));
    }

    FileResult<void> rmdir(fs::path const& path) override
    {
        auto const at = at_of(path);
        return checked(::unlinkat(at.folder, at.name, AT_REMOVEDIR));
    }

    FileResult<std::vector<std::string>> read_dir(fs::path const& path) override
    {
        auto const at = at_of(path);
        int const fd = ::openat(at.folder, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return last_error();
        // From here the descriptor belongs to dir and closedir closes it; only when fdopendir
        // fails is it closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            auto const error = last_error();
            ::close(fd);
            return error;
        }
        std::vector<std::string> names;
        for (;;) {
            // readdir answers null both at the end and on an error; only errno tells them apart,
            // so it is cleared before each call.
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        // Saved before closedir, which may change errno.
        int error = errno;
        ::closedir(dir);
        if (error != 0)
            return file_error(error);
        return names;
    }

    FileResult<std::uint64_t> copy_file_range(int from, int to, std::uint64_t length) override
    {
        std::uint64_t copied = 0;
        while (copied < length) {
            // The null offsets make the call use and move both descriptors' own positions.
            ssize_t count = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(length - copied), 0);
            if (count < 0 && errno == EINTR)
                continue;
            // Falls back only while nothing has been copied, so copy_by_reading starts at the
            // positions given and the full length is still due.
            if (count < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                return copy_by_reading(from, to, length);
            if (count < 0)
                return last_error();
            if (count == 0)
                break;
            copied += static_cast<std::uint64_t>(count);
        }
        return copied;
    }

    // Makes the two files share their blocks instead of copying bytes; a file system that cannot
    // do so gives an error, with no fallback here.
    FileResult<void> clone_file(int from, int to, std::uint64_t length) override
    {
        file_clone_range range {};
        range.src_fd = from;
        range.src_offset = 0;
        range.src_length = length;
        range.dest_offset = 0;
        return checked(::ioctl(to, FICLONERANGE, &range));
    }

    // Answers for a path that need not exist yet by climbing to the nearest folder that does:
    // new/data is tried, then new, then the working folder.
    FileResult<std::uint64_t> device_of(fs::path const& path) override
    {
        auto at = path.empty() ? fs::path(".") : path;
        for (;;) {
            struct stat status { };
            if (::stat(at.c_str(), &status) == 0)
                return static_cast<std::uint64_t>(status.st_dev);
            // The root and . have no parent to try, so a failure there ends the climb.
            if (errno != ENOENT || !at.has_relative_path() || at == ".")
                return last_error();
            auto parent = at.parent_path();
            at = parent.empty() ? fs::path(".") : parent;
        }
    }
};

}

FileLayer& posix_file_layer()
{
    static PosixFileLayer instance;
    return instance;
}

}
