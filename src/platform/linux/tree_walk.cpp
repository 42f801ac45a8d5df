#include "platform/tree_walk.h"

#include "platform/beneath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace korvel::platform {

namespace {

// A listing being read; closes its descriptor when it goes.
class TreeListing {
public:
    explicit TreeListing(DIR* dir)
        : m_dir(dir)
    {
    }
    ~TreeListing()
    {
        if (m_dir != nullptr)
            ::closedir(m_dir);
    }
    TreeListing(TreeListing const&) = delete;
    TreeListing& operator=(TreeListing const&) = delete;

    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

Result<TreeEntryKind> tree_entry_kind(int folder, dirent const& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return TreeEntryKind::File;
    case DT_DIR:
        return TreeEntryKind::Folder;
    case DT_LNK:
        return TreeEntryKind::Link;
    case DT_UNKNOWN:
        break;
    default:
        return TreeEntryKind::Other;
    }
    struct stat status { };
    if (::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_text(os_error_text(errno));
    if (S_ISLNK(status.st_mode))
        return TreeEntryKind::Link;
    if (S_ISREG(status.st_mode))
        return TreeEntryKind::File;
    if (S_ISDIR(status.st_mode))
        return TreeEntryKind::Folder;
    return TreeEntryKind::Other;
}

// Each entry of the open folder but "." and "..", handed to `visit` with the
// folder's descriptor (which is the listing's from here on); a failed visit
// ends the listing with its error.
template <typename Visit>
Result<void> read_folder_entries(int folder, Visit&& visit)
{
    DIR* dir = ::fdopendir(folder);
    if (dir == nullptr) {
        auto const error = errno;
        ::close(folder);
        return fail_text(os_error_text(error));
    }
    TreeListing listing(dir);
    int const at = ::dirfd(dir);
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                return fail_text(os_error_text(errno));
            return {};
        }
        std::string_view const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        TRY(visit(at, *entry));
    }
}

// The entries of the open folder (the descriptor is the walk's from here on)
// and of every folder below it, their texts after `prefix` (empty or ending
// in "/").
Result<void> walk_tree_folder(int folder, std::string& prefix, std::vector<TreeEntry>& entries)
{
    return read_folder_entries(folder, [&](int at, dirent const& entry) -> Result<void> {
        std::string_view const name = entry.d_name;
        auto kind = TRY(tree_entry_kind(at, entry));
        std::string relative = prefix;
        relative += name;
        entries.push_back({std::move(relative), kind});
        if (kind != TreeEntryKind::Folder)
            return {};
        auto below = hold_folder_in(at, entry.d_name);
        if (!below)
            return fail_text(os_error_text(below.error()));
        auto const length = prefix.size();
        prefix += name;
        prefix += '/';
        auto walked = walk_tree_folder(below->release(), prefix, entries);
        prefix.resize(length);
        return walked;
    });
}

}

Result<std::vector<TreeEntry>> list_folder_level(std::filesystem::path const& folder)
{
    auto held = hold_root(folder, RootLink::Followed, HoldFor::Listing);
    if (!held)
        return fail_text(os_error_text(held.error()));
    std::vector<TreeEntry> entries;
    TRY(read_folder_entries(held->release(), [&](int at, dirent const& entry) -> Result<void> {
        if (auto kind = tree_entry_kind(at, entry))
            entries.push_back({std::string(entry.d_name), *kind});
        return {};
    }));
    return entries;
}

Result<std::vector<TreeEntry>> list_tree(std::filesystem::path const& root)
{
    // The root itself may be a link to the folder walked.
    auto folder = hold_root(root, RootLink::Followed, HoldFor::Listing);
    if (!folder)
        return fail_text(os_error_text(folder.error()));
    std::vector<TreeEntry> entries;
    std::string prefix;
    TRY(walk_tree_folder(folder->release(), prefix, entries));
    return entries;
}

}
