#pragma once

// Empty folders in game and mod folders: found for the user to review, and
// removed only while they are still empty. A folder is empty when its whole
// tree holds nothing but folders; a link (to anything) is content and is never
// entered. Listed paths are the root's text joined with the native separator.
//
// Nothing here takes a game's write lock: the scan describes the folders at
// its moment, and the removal checks again and removes with rmdir alone, so a
// file that arrived in between is never deleted.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "model/mod_answers.h"
#include "platform/folders.h"
#include "storage/storage_root.h"

namespace korvel::library {

// One folder's entries; tests hand in one that fails for a chosen folder.
using FolderLister = std::function<Result<std::vector<platform::ListedEntry>>(std::filesystem::path const& folder)>;

Result<bool> is_dir_tree_empty(std::filesystem::path const& folder, FolderLister const& list = platform::list_folder);

// Appends every topmost empty folder below the root (never the root itself),
// all found in one bottom-up pass; the first folder that cannot be listed
// ends it with the system's text.
Result<void> collect_empty_folders(std::filesystem::path const& root, std::vector<std::string>& found,
    FolderLister const& list = platform::list_folder);

// Removes each listed folder that is still a real folder with no entry at all
// (an entry that cannot be read counts),
// deeper ones first, so a parent emptied by its listed children goes too.
// A folder that cannot be listed or removed ends the run with its text.
Result<void> remove_empty_dirs(FileLayer& files, std::vector<std::filesystem::path> folders);

// "路径不存在。", "路径不是目录。" or the scan's text; the folders sorted by bytes.
Result<std::vector<std::string>> scan_empty_folders(std::string_view root_text,
    FolderLister const& list = platform::list_folder);

// Each path that still names an empty folder is removed with the folders
// below it; a path that is gone (or not a folder) is passed over, anything
// else is one failure, whose reason goes to the log.
model::MessageResult delete_empty_folders(FileLayer& files, std::vector<std::string> const& paths,
    FolderLister const& list = platform::list_folder);

// The paths, in their order, that name existing folders (links followed).
std::vector<std::string> retain_existing_paths(std::vector<std::string> const& paths);

// The empty folders below the candidates: each folder scanned once, from its
// highest candidate; sorted by bytes, each once.
Result<std::vector<std::string>> scan_game_empty_folders_impl(std::vector<std::string> const& candidates,
    FolderLister const& list = platform::list_folder);

// The found folders an enable made (its record's created folders): one it
// made is offered whole; below one that was there before, only the topmost
// folders an enable made that still stand. The game's own folders, and any
// no record names, are never offered.
std::vector<std::string> made_by_enables(std::vector<std::string> const& found, std::vector<std::string> const& made);

// The candidates of a game (its install folder, the absolute targets of its
// rules, those of its mods with an absolute install target), then the scan,
// which offers only the folders its mods' enables made.
Result<std::vector<std::string>> scan_game_empty_folders(storage::StorageContext const& context,
    std::string_view game_id, FolderLister const& list = platform::list_folder);

}
