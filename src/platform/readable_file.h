#pragma once

// A regular file below a root, opened for reading by its identity: no link is
// followed in any component below the root, and a FIFO, socket or device is
// never opened (the entry is looked at through a path handle first, and only a
// regular file is opened for reading, through that same handle).

#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <system_error>

namespace korvel::platform {

// What tells one version of a file from another.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(FileVersion const&, FileVersion const&) = default;
};

class ReadableFile {
public:
    // `relative` must be a plain relative path (no "..", not absolute).
    // ENOENT when it is missing, ELOOP when a link is on the way, EINVAL for
    // an entry that is not a regular file or a path that leaves the root.
    static std::expected<ReadableFile, std::error_code> open_below(
        std::filesystem::path const& root, std::filesystem::path const& relative);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(ReadableFile const&) = delete;
    ReadableFile& operator=(ReadableFile const&) = delete;
    ~ReadableFile();

    FileVersion const& version() const { return m_version; }
    std::uint64_t size() const { return m_version.size; }
    // Up to `count` bytes from `offset`: the number read, 0 at the end, -1 on a failure.
    long read_at(std::uint64_t offset, char* buffer, std::size_t count) const;
    // The descriptor, for a stream that closes it itself; this file no longer owns it.
    int release();

private:
    ReadableFile(int fd, FileVersion version)
        : m_fd(fd)
        , m_version(version)
    {
    }
    int m_fd = -1;
    FileVersion m_version;
};

}
