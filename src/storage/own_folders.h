#pragma once

// korvel's own data is never a mod: an import source that lies in or holds
// the app data folder, the folder of the per-user key, the runtime folders or
// the storage root's bookkeeping folders is refused, and so is the per-user
// key wherever it is found (a hard link, the file renamed, a copy of it).

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::string_view kOwnDataSourceRefused = "不能从 korvel 自己的数据目录导入模组。";

// The folders above, those that can be named now.
std::vector<std::filesystem::path> own_data_folders(StorageContext const& context);

// Refuses a source that is, lies in or holds one of the folders, or that is
// the per-user key, with kOwnDataSourceRefused.
Result<void> refuse_own_data_source(StorageContext const& context, std::filesystem::path const& source);

}
