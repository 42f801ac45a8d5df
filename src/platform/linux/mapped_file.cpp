/*
 * Maps a whole regular file read-only into memory and owns both the mapping and the descriptor.
 * open() fills a local object, so an early return on failure lets the destructor release what was
 * already acquired.
 */
#include "platform/mapped_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvel::platform {

Result<MappedFile> MappedFile::open(std::filesystem::path const& path)
{
    MappedFile mapped;
    mapped.m_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (mapped.m_fd < 0)
        return fail_text(os_error_text(errno));
    struct stat st { };
    if (::fstat(mapped.m_fd, &st) != 0)
        return fail_text(os_error_text(errno));
    mapped.m_size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file succeeds with null data and size 0.
    if (mapped.m_size > 0) {
        void* data = ::mmap(nullptr, mapped.m_size, PROT_READ, MAP_PRIVATE, mapped.m_fd, 0);
        if (data == MAP_FAILED)
            return fail_text(os_error_text(errno));
        mapped.m_data = static_cast<unsigned char const*>(data);
    }
    return mapped;
}

// The source is left with -1 and null, so its destructor releases nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<unsigned char*>(m_data), m_size);
    if (m_fd >= 0)
        ::close(m_fd);
}

}
