#pragma once

// One korvel per storage root, whatever runtime folder it was started with:
// every start takes an exclusive lock file in the app data folder and in the
// storage root and holds both for the life of the process. A root change
// takes the new root's lock before it moves anything, and keeps it instead
// of the old one once the move is recorded.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/folder_lock.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::string_view kStoreLockFileName = "korvel.lock";
inline constexpr std::string_view kStoreInUseText = "korvel 已在运行：同一数据目录只能由一个 korvel 使用，本次启动已退出。";

// Takes both locks for this process; fails with the text for the user when
// another korvel holds either.
Result<void> lock_store_for_process(StorageContext const& context);

// The lock of a root the store is about to move to: null when this process
// holds it already; refused while another korvel holds it.
Result<std::unique_ptr<platform::FolderLock>> lock_new_storage_root(std::filesystem::path const& root);

// Keeps `lock` as the process's storage root lock, freeing the one it replaces.
void keep_storage_root_lock(std::unique_ptr<platform::FolderLock> lock);

}
