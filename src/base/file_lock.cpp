#include "base/file_lock.h"

#include <unordered_map>

namespace korvel {
namespace {

struct LockRegistry {
    std::mutex mutex;
    // Weak entries: a lock lives while someone holds it, so the registry does
    // not grow with every file ever touched.
    std::unordered_map<std::string, std::weak_ptr<std::recursive_mutex>> locks;
};

LockRegistry& lock_registry()
{
    static LockRegistry instance;
    return instance;
}

std::shared_ptr<std::recursive_mutex> lock_for(std::string const& key)
{
    auto& registry = lock_registry();
    std::lock_guard guard(registry.mutex);
    auto& slot = registry.locks[key];
    if (auto existing = slot.lock())
        return existing;
    std::erase_if(registry.locks, [&](auto const& entry) { return entry.first != key && entry.second.expired(); });
    auto created = std::make_shared<std::recursive_mutex>();
    registry.locks[key] = created;
    return created;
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
    : m_mutex(lock_for(file_lock_key(path)))
{
    m_mutex->lock();
}

FileLock::~FileLock()
{
    m_mutex->unlock();
}

}
