/*
 * Small file operations on POSIX calls: status queries, folder listing, removal, stamped copies,
 * marker files and appending. Both status functions convert through status_of(), so their results
 * can be compared field by field. A copy runs through open_target() and copy_into(), and if it
 * fails once the target is open, the target is removed. Most failures come back as error text,
 * while write_marker_file() reports nothing.
 */
#include "platform/plain_files.h"
#include "platform/fd.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// Opens the copy's target; -1 with errno set when it cannot be made.
int open_target(fs::path const& to, CopyTarget target)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // O_EXCL makes the open fail with EEXIST if the name is taken, which copy_file_stamped()
    // reports apart from other failures; O_TRUNC empties an existing file instead.
    flags |= target == CopyTarget::NewFile ? O_EXCL : O_TRUNC;
    return ::open(to.c_str(), flags, 0644);
}

// Copies into `out`, then stamps it; answers 0 or the errno of the first failure.
int copy_into(int in, int out, std::int64_t stamp_ms)
{
    std::array<char, 1 << 16> buffer;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        // write may take fewer bytes than asked, so the loop goes on from done. After EINTR done
        // is unchanged and the same bytes are tried again.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return errno;
            if (put > 0)
                done += put;
        }
    }
    // Stamps before 1970 become 0, since a negative remainder would give a nanosecond value that
    // futimens rejects. 1234 ms turns into 1 s and 234'000'000 ns.
    std::int64_t ms = std::max<std::int64_t>(stamp_ms, 0);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    // Comes after the last write, because writing would set the modification time to now. Both
    // access and modification time get the stamp.
    if (::futimens(out, times) != 0)
        return errno;
    return 0;
}

}

namespace {

FileStatus status_of(struct stat const& info)
{
    FileStatus status;
    status.kind = S_ISREG(info.st_mode) ? FileStatus::Kind::Regular
        : S_ISDIR(info.st_mode)         ? FileStatus::Kind::Directory
                                        : FileStatus::Kind::Other;
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.size = static_cast<std::int64_t>(info.st_size);
    status.modified = info.st_mtim;
    status.changed = info.st_ctim;
    return status;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}

std::optional<FileStatus> file_status(fs::path const& path)
{
    struct stat info { };
    // stat follows symbolic links, so a link reports its target, and a dangling one gives nullopt
    // like any other failure.
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return status_of(info);
}

Result<std::vector<NamedFileStatus>> folder_file_statuses(
    fs::path const& folder, std::function<bool(std::string_view name)> const& wanted)
{
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail_text(os_error_text(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // On success the directory stream owns fd and closedir closes it; only after a failure does it
    // have to be closed here.
    if (!dir) {
        auto const error = errno;
        ::close(fd);
        return fail_text(os_error_text(error));
    }
    std::vector<NamedFileStatus> found;
    while (dirent const* entry = ::readdir(dir.get())) {
        std::string_view const name = entry->d_name;
        if (name == "." || name == ".." || !wanted(name))
            continue;
        struct stat info { };
        // Looks the name up relative to the open folder, so a rename of the folder meanwhile does
        // no harm. An entry that vanished since readdir, or a dangling link, is left out without
        // failing the listing.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0)
            continue;
        found.push_back({std::string(name), status_of(info)});
    }
    return found;
}

Result<void> remove_file(fs::path const& path)
{
    if (::unlink(path.c_str()) != 0)
        return fail_text(os_error_text(errno));
    return {};
}

std::expected<void, CopyFailure> copy_file_stamped(fs::path const& from, fs::path const& to, CopyTarget target,
    std::int64_t stamp_ms)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return std::unexpected(CopyFailure {false, os_error_text(errno)});
    // Kept as a plain descriptor because the result of close matters below.
    int out = open_target(to, target);
    if (out < 0) {
        int saved = errno;
        // The flag is true only when a new file was asked for and the name already existed, so
        // callers can tell that from a real error.
        return std::unexpected(CopyFailure {saved == EEXIST && target == CopyTarget::NewFile, os_error_text(saved)});
    }
    int failure = copy_into(in.get(), out, stamp_ms);
    in.reset();
    // Some file systems report a failed write only at close. An earlier failure is kept, as it is
    // the cause.
    if (::close(out) != 0 && !failure)
        failure = errno;
    if (failure) {
        // A half-written copy would pass for a whole one.
        ::unlink(to.c_str());
        return std::unexpected(CopyFailure {false, os_error_text(failure)});
    }
    return {};
}

void write_marker_file(fs::path const& path, std::string_view bytes)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd) {
        // The result is dropped on purpose: a marker that cannot be written does not stop the
        // caller.
        [[maybe_unused]] auto written = ::write(fd.get(), bytes.data(), bytes.size());
    }
}

Result<void> append_to_file(fs::path const& path, std::string_view bytes)
{
    std::error_code made;
    // An error here is not looked at, since the open below then fails and reports it.
    fs::create_directories(path.parent_path(), made);
    // O_NONBLOCK keeps a FIFO planted under the name from holding the open.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd)
        return fail_text(std::strerror(errno));
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail_text("not a regular file");
    // O_APPEND puts the bytes at the current end of the file, even if another process has added to
    // it since the open. A short write is an error, but the part already written stays.
    auto written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size())
        return fail_text(written < 0 ? std::strerror(errno) : "short write");
    return {};
}

}
