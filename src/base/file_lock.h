#pragma once

// One process-wide lock per file path, for read-change-write of shared files
// (settings, registries, rules). Paths are keyed after normalisation, so
// "configs/./a.json" and an absolute spelling of the same file share a lock.
// The lock is recursive: write_file_atomic takes it too, so a caller that
// holds it for a whole read-change-write may call the writer inside.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace korvel {

// The registry key of a path: absolute, lexically normal, with symbolic links
// of the existing part resolved.
std::string file_lock_key(std::filesystem::path const& path);

class FileLock {
public:
    explicit FileLock(std::filesystem::path const& path);
    ~FileLock();
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

private:
    std::shared_ptr<std::recursive_mutex> m_mutex;
};

}
