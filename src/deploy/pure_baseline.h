#pragma once

// The pure baseline of a game: chosen folders of its install folder recorded
// (empty, or as a snapshot of their tree) so they can later be forced back.
// Both operations run under the game's write lock.
//
// Establishing builds the new baseline in a staging folder and swaps it in
// through a `.old` sibling, so a complete baseline exists at every moment.
// Restoring checks every rule and snapshot before it changes anything, takes
// the deployed mods out, then swaps each folder through a trash sibling in the
// same parent; a journal lets the next holder of the lock put every old folder
// back, or finish, after a failure or a crash. Snapshots never follow links:
// a link is recorded and put back as the same link.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "model/baseline_manifest.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

inline constexpr std::string_view kPureBaselinesFolder = "pure-baselines";
inline constexpr std::string_view kBaselineManifestName = "baseline.json";

// Trimmed, "\" as "/", no trailing "/", ASCII letters lower-cased.
std::string baseline_path_key(std::filesystem::path const& path);

// Refuses a rule folder that is the file system's root or a top-level folder,
// that equals, lies in or contains the manager's data (storage root, backups,
// baselines), the game's mods folder or the program folder, or that equals or
// contains the install folder. Links of the path's existing part are resolved
// and both forms checked, so a link into the store is refused too.
Result<void> check_baseline_target_allowed(
    storage::StorageContext const& context, model::GameView const& game, std::filesystem::path const& folder);

// The install folder, which must be a folder.
Result<std::filesystem::path> require_game_root_dir(FileLayer& files, model::GameView const& game);

// <storage root>/pure-baselines/<game id>; creates nothing.
Result<std::filesystem::path> pure_baseline_dir(storage::StorageContext const& context, std::string_view game_id);

std::size_t count_snapshot_rules(std::vector<model::PureBaselineManifestRule> const& rules);

// "已建立纯净基线：{} 条目录规则，其中 {} 条完整缓存。"; the path is the baseline folder.
Result<model::MessageResult> establish_pure_baseline(
    storage::StorageContext const& context, model::GameView const& game);

// "已恢复纯净化：{} 个目录已强制还原。", followed by the environment restore's
// message when the game has a mods folder; the path is the install folder.
Result<model::MessageResult> restore_pure_baseline(
    storage::StorageContext const& context, model::GameView const& game);

// The folders the game's baseline found in its rule folders: each rule
// folder that existed and every folder of its snapshot. The game had them
// before anything was deployed. None without a readable baseline.
std::vector<std::filesystem::path> baseline_known_folders(
    storage::StorageContext const& context, model::GameView const& game);

// Puts back or finishes what a cut-off establish or restore of the game left:
// the restore journal, the `.old` baseline and stale staging folders. The
// caller holds the game's write lock.
Result<void> settle_pure_baseline(storage::StorageContext const& context, std::string_view game_id);

// At start-up: every game that has something to settle, each under its lock.
// Answers the failures, one text per game.
std::vector<std::string> settle_pure_baselines(storage::StorageContext const& context);

}
