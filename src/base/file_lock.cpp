#include "base/file_lock.h"

#include <unordered_map>

#include "base/log.h"

namespace korvel {

struct FileLock::Entry {
    std::recursive_mutex mutex;
    std::string key;
    // Guarded by `mutex`: the open lock file while a holder asked for all processes.
    int fd = -1;
    FileLayer* files = nullptr;
    int across_depth = 0;
};

namespace {

struct LockRegistry {
    std::mutex mutex;
    // Weak entries: a lock lives while someone holds it, so the registry does
    // not grow with every file ever touched.
    std::unordered_map<std::string, std::weak_ptr<FileLock::Entry>> locks;
};

LockRegistry& lock_registry()
{
    static LockRegistry instance;
    return instance;
}

std::shared_ptr<FileLock::Entry> lock_for(std::string const& key)
{
    auto& registry = lock_registry();
    std::lock_guard guard(registry.mutex);
    auto& slot = registry.locks[key];
    if (auto existing = slot.lock())
        return existing;
    std::erase_if(registry.locks, [&](auto const& entry) { return entry.first != key && entry.second.expired(); });
    auto created = std::make_shared<FileLock::Entry>();
    created->key = key;
    registry.locks[key] = created;
    return created;
}

// A lock file that cannot be made (a read-only folder) leaves the in-process
// lock alone in force: the write that follows fails there with its own text.
int lock_other_processes(FileLayer& files, std::string const& key)
{
    auto path = key + ".lock";
    auto fd = files.open(path, OpenFor::LockFile, 0600);
    if (!fd) {
        log::get("korvel_lib")->warn("file_lock: {} cannot be opened: {}", path, os_error_text(fd.error()));
        return -1;
    }
    if (auto locked = files.lock(*fd); !locked) {
        log::get("korvel_lib")->warn("file_lock: {} cannot be locked: {}", path, os_error_text(locked.error()));
        (void)files.close(*fd);
        return -1;
    }
    return *fd;
}

}

std::string file_lock_key(std::filesystem::path const& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    auto key = (error ? absolute : resolved).lexically_normal();
    if (!key.has_filename() && key.has_parent_path() && key != key.root_path())
        key = key.parent_path();
    return key.native();
}

FileLock::FileLock(std::filesystem::path const& path)
    : m_entry(lock_for(file_lock_key(path)))
{
    m_entry->mutex.lock();
}

FileLock::FileLock(std::filesystem::path const& path, LockScope scope, FileLayer& files)
    : m_entry(lock_for(file_lock_key(path)))
    , m_across(scope == LockScope::AllProcesses)
{
    m_entry->mutex.lock();
    if (m_across && m_entry->across_depth++ == 0) {
        m_entry->fd = lock_other_processes(files, m_entry->key);
        m_entry->files = &files;
    }
}

FileLock::~FileLock()
{
    // The lock file is closed through the layer that opened it.
    if (m_across && --m_entry->across_depth == 0 && m_entry->fd >= 0) {
        (void)m_entry->files->close(m_entry->fd);
        m_entry->fd = -1;
    }
    m_entry->mutex.unlock();
}

}
