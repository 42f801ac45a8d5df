#pragma once

// The whole tree below a folder as texts: what a walk that needs only names
// and kinds (a mod's file list and install plan) reads, without a path object
// per entry. Links are never followed below the root: each folder is opened
// through its parent's descriptor, refusing a link, and a link is handed over
// as a link. Error texts are the system's own ("Permission denied (os error
// 13)").

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvel::platform {

enum class TreeEntryKind { File,
    Folder,
    Link,
    Other };

struct TreeEntry {
    // "/"-separated, relative to the root; the names as the folders hold them.
    std::string relative;
    TreeEntryKind kind = TreeEntryKind::Other;
};

// Every entry below the root (a link to a folder counts as the folder) in
// no particular order, with its own type from the listing (looked at only
// where the listing cannot tell). The first error ends the walk.
Result<std::vector<TreeEntry>> list_tree(std::filesystem::path const& root);

// The entries of the folder itself (a link to a folder counts as the
// folder), by name, in no particular order, from one listing; an entry whose
// type the listing cannot tell and that cannot be looked at is passed over.
Result<std::vector<TreeEntry>> list_folder_level(std::filesystem::path const& folder);

}
