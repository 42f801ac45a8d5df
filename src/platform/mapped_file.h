#pragma once

// A file as read-only mapped memory, so that a large file is read whole
// without being copied onto the heap. A link at the path is refused.

#include <cstddef>
#include <filesystem>

#include "base/result.h"

namespace korvel::platform {

class MappedFile {
public:
    static Result<MappedFile> open(std::filesystem::path const& path);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile();

    // An empty file maps to an empty (but valid) range.
    unsigned char const* data() const { return m_data ? m_data : reinterpret_cast<unsigned char const*>(""); }
    std::size_t size() const { return m_size; }

private:
    int m_fd = -1;
    unsigned char const* m_data = nullptr;
    std::size_t m_size = 0;
};

}
