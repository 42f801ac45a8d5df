#pragma once

// An exclusive lock on one file, held by this process until the lock goes:
// the kernel frees it when the process dies, so a killed holder leaves
// nothing to clean up. Two opens of the same file in one process also
// exclude each other.

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace korvel::platform {

class FolderLock {
public:
    // The lock file `lock_file` (made when missing, never through a link);
    // null while another holder has it.
    static Result<std::unique_ptr<FolderLock>> take(std::filesystem::path const& lock_file);

    // Whether the lock is on the file now at `lock_file` (same device and inode).
    bool is_on(std::filesystem::path const& lock_file) const;

    ~FolderLock();
    FolderLock(FolderLock const&) = delete;
    FolderLock& operator=(FolderLock const&) = delete;

private:
    FolderLock() = default;
    int m_fd = -1;
};

}
