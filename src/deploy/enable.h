#pragma once

// Enabling a mod into its game folder: each file of its install plan is placed
// by copy or hard link, every game file it replaces is backed up first, and
// the mod's record says what was placed. The run is journalled before its
// first change and undone on any failure, so a failed or cut-off enable
// leaves the game, the library, the records and the backups as they were.
// The caller holds the game's write lock.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/import_rules.h"
#include "model/sidecar_records.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// A batch that switches mods on first makes sure the game can be started:
// "请先配置游戏启动路径，再启用 MOD。" without an install folder or executable
// hint, "请先配置有效的游戏启动路径，再启用 MOD。" when they name no file.
Result<void> check_launch_path_for_enable(model::GameView const& game);

Result<void> enable_mod_deployment(storage::StorageContext const& context, model::GameView const& game,
    std::filesystem::path const& mods_dir, std::string const& file_name);

// What an enable did with the mod's record.
enum class EnabledRecord {
    // Left as it was: the mod went by the pak route, or was in place already.
    Unwritten,
    // Written by this enable, saying the mod is enabled.
    WrittenEnabled,
};

// The same enable, telling what it did with the record: a caller that would
// next make sure the record says enabled need not read a record of many files
// again to learn that it does.
Result<EnabledRecord> enable_mod_deployment_telling(storage::StorageContext const& context,
    model::GameView const& game, std::filesystem::path const& mods_dir, std::string const& file_name);

// Where a deployment may write: below the install or saves folder, an absolute
// folder of the game's rules or the mod's own install root; never in the
// storage root, the mods folder (the library) or below the backup and
// baseline trees.
struct AllowedTargets {
    std::vector<std::filesystem::path> allowed;
    std::vector<std::filesystem::path> forbidden;
    // The folders of the checked targets with their links resolved, by
    // folder text, shared by the copies of one operation's targets: the
    // files of one folder resolve it once.
    struct ResolvedFolders {
        std::mutex mutex;
        std::map<std::string, std::filesystem::path, std::less<>> by_folder;
        // The roots in the form a target is compared with, and the roots
        // they were made from: made once, not again for every target, and
        // read by each check outside the lock.
        struct ComparedRoots {
            std::vector<std::filesystem::path> allowed;
            std::vector<std::filesystem::path> forbidden;
            std::vector<std::filesystem::path> from_allowed;
            std::vector<std::filesystem::path> from_forbidden;
        };
        std::shared_ptr<ComparedRoots const> compared;
    };
    std::shared_ptr<ResolvedFolders> resolved_folders = std::make_shared<ResolvedFolders>();

    // `target_is_link`: what a look at the target (its last component not
    // followed) just found, when the caller made one; else the check looks.
    Result<void> check(std::filesystem::path const& target, std::optional<bool> target_is_link = std::nullopt) const;
    // The allowed folders as texts: the roots no deployment path passes a link below.
    std::vector<std::string> root_texts() const;
};

Result<AllowedTargets> allowed_targets(storage::StorageContext const& context, model::GameView const& game,
    std::filesystem::path const& mods_dir, model::ImportInstallRules const& rules,
    model::SidecarModMetadata const& record);

// Whether the entry's file is still what the mod placed at its target: by the
// identity recorded when it was placed, and for older entries by being a
// hard link to (or, for a copy, a byte copy of) the mod's library file.
bool entry_in_place(FileLayer& files, std::filesystem::path const& mods_dir, std::string const& key,
    model::SidecarInstalledFile const& entry);

}
