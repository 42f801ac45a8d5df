#pragma once

// One process-wide lock per file path, for read-change-write of shared files
// (settings, registries, rules). Paths are keyed after normalisation, so
// "configs/./a.json" and an absolute spelling of the same file share a lock.
// The lock is recursive: write_file_atomic takes it too, so a caller that
// holds it for a whole read-change-write may call the writer inside.
//
// The files that every korvel of the user shares (its settings and
// registries) are locked against other processes too: an flock on
// "<file>.lock" beside the file, taken once the in-process lock is held and
// kept while any holder of this process nests inside. The file itself cannot
// carry the flock, since every save renames a new file over it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/file_layer.h"

namespace korvel {

// The registry key of a path: absolute, lexically normal, with symbolic links
// of the existing part resolved.
std::string file_lock_key(std::filesystem::path const& path);

enum class LockScope { ThisProcess,
    AllProcesses };

class FileLock {
public:
    explicit FileLock(std::filesystem::path const& path);
    // The lock file of LockScope::AllProcesses is made and locked through `files`.
    FileLock(std::filesystem::path const& path, LockScope scope, FileLayer& files);
    ~FileLock();
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
    bool m_across = false;
};

}
