#pragma once

// Folder-wide file steps through the standard library: making, copying,
// measuring, listing and emptying folders. Links are never followed into
// when listing or removing. Error texts are the system's own ("No such file
// or directory (os error 2)"), with no lead text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/tree_walk.h"

namespace korvel::platform {

// Whether the path is a folder (links followed); false when it cannot be read.
bool is_directory_path(std::filesystem::path const& path);

// Whether anything stands at the path, a dangling link included (links are
// not followed); false when it cannot be read.
bool path_entry_exists(std::filesystem::path const& path);

Result<void> ensure_dir(std::filesystem::path const& path);

// A folder (links followed to decide) goes with everything in it; a link
// itself is removed, never what it points to. A missing path is an error.
Result<void> remove_path(std::filesystem::path const& path);

// The folder's files and folders into the target (made where missing), over
// what is there; a link is copied as the file it points to, and a special
// file fails the copy.
Result<void> copy_dir_recursive(std::filesystem::path const& source, std::filesystem::path const& target);
Result<std::uint64_t> directory_size_bytes(std::filesystem::path const& path);

// Every entry below the root with its own type (links are handed over as
// links and never entered; the status carries the type only, taken from the
// listing where it can); the first error of the walk or of `visit` ends it.
using TreeVisit = std::function<Result<void>(std::filesystem::directory_entry const&, std::filesystem::file_status)>;
Result<void> walk_tree(std::filesystem::path const& root, TreeVisit const& visit);

// One folder's entries with the kind the listing gave (no look per entry):
// a link is a link whatever it points to. Entries whose kind cannot be told
// are left out; a folder that cannot be listed is an error.
enum class ListedKind { Folder,
    Link,
    Other };
struct ListedEntry {
    std::filesystem::path name;
    ListedKind kind = ListedKind::Other;
};
Result<std::vector<ListedEntry>> list_folder(std::filesystem::path const& folder);
// The kind list_folder gives an entry of a tree listing.
ListedKind listed_kind(TreeEntryKind kind);

// Sorted relative texts (with "/") of the folders or the files below a root;
// links are listed as neither and never followed.
Result<std::vector<std::string>> list_relative_entries_sorted(std::filesystem::path const& root);
Result<std::vector<std::string>> list_relative_files_sorted(std::filesystem::path const& root);

// Removes everything inside the folder and keeps the folder; a missing folder
// is a success.
Result<void> clear_dir_contents(std::filesystem::path const& folder);

}
