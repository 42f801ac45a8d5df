/*
 * Keeps the process's store locks in one pair guarded by a mutex. Startup fills the pair; a root
 * change gets the new root's lock, owns it while it works, and then hands it back to replace the
 * root entry. Both functions that take locks first look through the pair, so a file this process
 * holds is not taken twice.
 */
#include "storage/root_lock.h"

#include <mutex>

#include "base/file_tree.h"
#include "base/text/utf8.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

struct HeldLocks {
    std::mutex mutex;
    std::unique_ptr<platform::FolderLock> app_data;
    std::unique_ptr<platform::FolderLock> root;
};

HeldLocks& held()
{
    static HeldLocks locks;
    return locks;
}

bool holds(std::unique_ptr<platform::FolderLock> const& lock, fs::path const& file)
{
    return lock && lock->is_on(file);
}

// Separates two failures: an error means the lock file could not be taken at all, a null lock
// means another korvel holds it.
Result<std::unique_ptr<platform::FolderLock>> take_for(fs::path const& folder)
{
    auto file = folder / kStoreLockFileName;
    auto lock = platform::FolderLock::take(file);
    if (!lock)
        return fail("无法锁定数据目录（{}）：{}", path_to_string(folder), lock.error());
    if (!*lock)
        return fail_text(std::string(kStoreInUseText));
    return std::move(*lock);
}

}

Result<void> lock_store_for_process(StorageContext const& context)
{
    auto& locks = held();
    std::lock_guard guard(locks.mutex);
    // The app data folder first: it also serialises a first start's move of
    // an older store, which resolving the root may run.
    auto app_data = TRY(app_data_dir(context));
    TRY(make_dirs(*context.files, app_data));
    if (!holds(locks.app_data, app_data / kStoreLockFileName))
        locks.app_data = TRY(take_for(app_data));
    auto root = TRY(resolve_storage_root(context));
    TRY(make_dirs(*context.files, root));
    auto file = root / kStoreLockFileName;
    // The root may be the app data folder itself; one lock then serves for both.
    if (holds(locks.app_data, file) || holds(locks.root, file))
        return {};
    // The new lock is taken before the assignment drops an earlier one, so a failure here leaves
    // the held locks unchanged.
    locks.root = TRY(take_for(root));
    return {};
}

Result<std::unique_ptr<platform::FolderLock>> lock_new_storage_root(fs::path const& root)
{
    auto& locks = held();
    std::lock_guard guard(locks.mutex);
    auto file = root / kStoreLockFileName;
    if (holds(locks.app_data, file) || holds(locks.root, file))
        return std::unique_ptr<platform::FolderLock>();
    auto lock = platform::FolderLock::take(file);
    if (!lock)
        return fail("无法锁定目标数据目录（{}）：{}", path_to_string(root), lock.error());
    if (!*lock)
        return fail("目标数据目录正被另一个 korvel 使用：{}", path_to_string(root));
    return std::move(*lock);
}

void keep_storage_root_lock(std::unique_ptr<platform::FolderLock> lock)
{
    // Null is how lock_new_storage_root reports a file already held; storing it would drop the
    // current root lock.
    if (!lock)
        return;
    auto& locks = held();
    std::lock_guard guard(locks.mutex);
    locks.root = std::move(lock);
}

}
