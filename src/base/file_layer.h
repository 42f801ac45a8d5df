#pragma once

// Every file call that changes the disk (and the look-ups those changes
// decide on) goes through one FileLayer. The real one lives in the platform
// area; a test hands in one that counts the calls, fails the k-th with a
// chosen errno, or ends the process there, and then checks what a failure or
// a crash at that point leaves on the disk.
//
// Each member is one system call (write and copy_file_range go on until all
// bytes are through, as their callers always need). Failures are the errno the
// system gave; os_error_text words them ("No space left on device (os error 28)").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace korvel {

template <typename T>
using FileResult = std::expected<T, std::error_code>;

// The failure of a call that set `error_number`.
inline std::unexpected<std::error_code> file_error(int error_number)
{
    return std::unexpected(std::error_code(error_number, std::generic_category()));
}

enum class FileType {
    Regular,
    Directory,
    Symlink,
    Other,
};

struct FileInfo {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    // The permission bits of the mode (07777).
    std::uint32_t permissions = 0;
    std::int64_t modified_ns = 0;
};

enum class OpenFor {
    Reading,
    // Created here and now: fails on an existing path, a dangling link included,
    // so nothing planted beforehand is written through.
    NewFile,
    // Opened or created for reading and writing, never through a link.
    LockFile,
    // A folder, opened to sync its entries.
    Folder,
};

// How reserve() sets a file's length.
enum class Reservation {
    // Blocks are allocated now, so later writes cannot run out of space; a file
    // system that cannot allocate ahead gets the length alone.
    Allocated,
    // The length alone: a sparse file whose blocks come with the writes.
    Sparse,
};

class FileLayer {
public:
    virtual ~FileLayer() = default;

    virtual FileResult<FileInfo> stat(std::filesystem::path const& path) = 0;
    virtual FileResult<FileInfo> lstat(std::filesystem::path const& path) = 0;
    // lstat, link, open and rename of names inside open folders (the *at
    // calls): many
    // files in few folders, each folder's path walked once instead of per call.
    virtual FileResult<FileInfo> lstat_at(int folder, std::filesystem::path const& name) = 0;
    virtual FileResult<void> link_at(int from_folder, std::filesystem::path const& from_name, int to_folder,
        std::filesystem::path const& to_name)
        = 0;
    virtual FileResult<int> open_at(int folder, std::filesystem::path const& name, OpenFor mode,
        std::uint32_t permissions)
        = 0;
    // Fails with EEXIST when `to_name` exists in its folder.
    virtual FileResult<void> rename_no_replace_at(int from_folder, std::filesystem::path const& from_name,
        int to_folder, std::filesystem::path const& to_name)
        = 0;
    // The descriptor is closed through close() of the same layer.
    virtual FileResult<int> open(std::filesystem::path const& path, OpenFor mode, std::uint32_t permissions) = 0;
    virtual FileResult<void> close(int fd) = 0;
    virtual FileResult<void> write(int fd, std::string_view bytes) = 0;
    // Writes all of `bytes` at `offset` without moving the descriptor's own
    // position (pwrite), so threads write their parts of one file at once.
    virtual FileResult<void> write_at(int fd, std::uint64_t offset, std::string_view bytes) = 0;
    // Gives the file `length` bytes before anything is written to them
    // (fallocate, else ftruncate).
    virtual FileResult<void> reserve(int fd, std::uint64_t length, Reservation how) = 0;
    virtual FileResult<void> fsync(int fd) = 0;
    // Everything written to the file system that holds the descriptor's file,
    // made durable at once: one call per phase in place of one per file.
    virtual FileResult<void> sync_file_system(int fd) = 0;
    virtual FileResult<FileInfo> fstat(int fd) = 0;
    // Up to `into.size()` bytes from the current offset; 0 at the end.
    virtual FileResult<std::size_t> read(int fd, std::span<char> into) = 0;
    virtual FileResult<void> set_permissions(int fd, std::uint32_t permissions) = 0;
    // An exclusive lock of the open file against other processes; waits for it.
    virtual FileResult<void> lock(int fd) = 0;
    virtual FileResult<void> link(std::filesystem::path const& existing, std::filesystem::path const& created) = 0;
    virtual FileResult<void> symlink(std::filesystem::path const& target, std::filesystem::path const& created) = 0;
    virtual FileResult<std::filesystem::path> read_link(std::filesystem::path const& path) = 0;
    // Fails with EEXIST when `to` exists.
    virtual FileResult<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) = 0;
    virtual FileResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to) = 0;
    // Swaps the two entries in one step; both must exist. A file system that
    // cannot do it answers EINVAL.
    virtual FileResult<void> rename_exchange(std::filesystem::path const& a, std::filesystem::path const& b) = 0;
    virtual FileResult<void> unlink(std::filesystem::path const& path) = 0;
    virtual FileResult<void> mkdir(std::filesystem::path const& path, std::uint32_t permissions) = 0;
    virtual FileResult<void> rmdir(std::filesystem::path const& path) = 0;
    // The names in a folder, without "." and "..", in the system's order.
    virtual FileResult<std::vector<std::string>> read_dir(std::filesystem::path const& path) = 0;
    // Copies from the descriptors' current offsets until `length` bytes or the
    // source's end; answers the bytes copied.
    virtual FileResult<std::uint64_t> copy_file_range(int from, int to, std::uint64_t length) = 0;
    // Shares the first `length` bytes of `from` with `to`, a new empty file,
    // at the start of both: a reflink (FICLONERANGE), no bytes written. A
    // file system that cannot share blocks between the two refuses it
    // (EOPNOTSUPP, EXDEV, EINVAL); the descriptors' offsets do not move.
    virtual FileResult<void> clone_file(int from, int to, std::uint64_t length) = 0;
    // The device that holds the path, or its nearest existing ancestor when
    // the path does not exist yet (where a new file would be made).
    virtual FileResult<std::uint64_t> device_of(std::filesystem::path const& path) = 0;
};

// An open descriptor of a layer, closed through it when the owner goes.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(FileLayer& files, int fd)
        : m_files(&files)
        , m_fd(fd)
    {
    }
    ~FileHandle()
    {
        if (m_fd >= 0)
            (void)m_files->close(m_fd);
    }
    FileHandle(FileHandle&& other) noexcept
        : m_files(other.m_files)
        , m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                (void)m_files->close(m_fd);
            m_files = other.m_files;
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;

    int get() const { return m_fd; }

    // close() can report a deferred write error, so a writer checks it once.
    FileResult<void> close() { return m_files->close(std::exchange(m_fd, -1)); }

private:
    FileLayer* m_files = nullptr;
    int m_fd = -1;
};

inline FileResult<FileHandle> open_file(FileLayer& files, std::filesystem::path const& path, OpenFor mode,
    std::uint32_t permissions = 0666)
{
    auto fd = files.open(path, mode, permissions);
    if (!fd)
        return std::unexpected(fd.error());
    return FileHandle(files, *fd);
}

}
