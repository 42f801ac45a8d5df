#pragma once

// Moving the store: a root change chosen by the user, the first-start move of
// an older store, and the start-up carry-over of folders left in the app data
// folder. Moves merge into what is already at the target; a move across
// devices copies, checks the copy and only then removes the source.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::array<std::string_view, 10> kMovedStoreFolders {"mods", "mod-replacements", "pure-baselines",
    "backups", "covers", "background-media", "configs", "deploy-journal", "displaced", "mod-trash"};
inline constexpr std::array<std::string_view, 4> kWorkFolders {"temp-archive-imports", "temp-import-inspection",
    "temp-mod-updates", "temp-group-imports"};
inline constexpr std::array<std::string_view, 4> kLegacyAppDataFolders {"covers", "download-tools",
    "background-media", "configs"};

Result<void> move_path_merge(
    StorageContext const& context, std::filesystem::path const& source, std::filesystem::path const& target);

Result<void> migrate_storage_root(
    StorageContext const& context, std::filesystem::path const& old_root, std::filesystem::path const& new_root);

// Runs once the store has moved and its new root is recorded, while the store
// is still held, so that nothing reads a record the move has yet to finish.
using StoreMovedStep = std::function<Result<void>(std::filesystem::path const& old_root, std::filesystem::path const& new_root)>;

// The back end of `update_storage_root_dir`: answers the new root's text.
Result<std::string> update_storage_root_impl(
    StorageContext const& context, std::optional<std::string> const& requested, StoreMovedStep const& after_move = {});

Result<void> migrate_legacy_app_data_dirs(StorageContext const& context);

}
