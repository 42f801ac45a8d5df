/*
 * Collects every problem it finds instead of stopping at the first; an app data failure does not
 * keep the storage root from being checked, and an empty list means nothing was found.
 */
#include "storage/storage_health.h"

#include "platform/file_access.h"
#include "platform/private_folder.h"

namespace korvel::storage {

namespace fs = std::filesystem;

std::vector<std::string> storage_health_issues(StorageContext const& context, SpaceProbe const& space)
{
    std::vector<std::string> issues;
    auto app_data = app_data_dir(context);
    if (!app_data)
        issues.push_back(app_data.error());
    else if (!platform::may_write(*app_data))
        issues.push_back(fmt::format("应用数据目录不可写，设置和游戏列表无法保存：{}", app_data->string()));
    auto root = resolve_storage_root(context);
    if (!root) {
        issues.push_back(root.error());
        return issues;
    }
    // A probe that fails adds no issue. Room of exactly 16777216 bytes still passes; one byte less
    // is reported.
    if (auto room = space(*root); room && *room < kFullDiskBelow)
        issues.push_back(fmt::format(
            "数据目录所在磁盘已满（只剩 {} 字节），导入、启用和备份都会失败，请先释放空间：{}", *room, root->string()));
    return issues;
}

std::vector<std::string> storage_health_issues(StorageContext const& context)
{
    return storage_health_issues(context, [](fs::path const& path) { return platform::available_space(path); });
}

}
