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

// The entries of the open folder (the descriptor is the walk's from here on)
// and of every folder below it, their texts after `prefix` (empty or ending
// in "/").
Result<void> walk_tree_folder(int folder, std::string& prefix, std::vector<TreeEntry>& entries)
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
        auto kind = TRY(tree_entry_kind(at, *entry));
        std::string relative = prefix;
        relative += name;
        entries.push_back({std::move(relative), kind});
        if (kind != TreeEntryKind::Folder)
            continue;
        auto below = hold_folder_in(at, entry->d_name);
        if (!below)
            return fail_text(os_error_text(below.error()));
        auto const length = prefix.size();
        prefix += name;
        prefix += '/';
        auto walked = walk_tree_folder(below->release(), prefix, entries);
        prefix.resize(length);
        TRY(std::move(walked));
    }
}

}

Result<std::vector<TreeEntry>> list_folder_level(std::filesystem::path const& folder)
{
    auto held = hold_root(folder, RootLink::Followed, HoldFor::Listing);
    if (!held)
        return fail_text(os_error_text(held.error()));
    int const descriptor = held->release();
    DIR* dir = ::fdopendir(descriptor);
    if (dir == nullptr) {
        auto const error = errno;
        ::close(descriptor);
        return fail_text(os_error_text(error));
    }
    TreeListing listing(dir);
    int const at = ::dirfd(dir);
    std::vector<TreeEntry> entries;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                return fail_text(os_error_text(errno));
            return entries;
        }
        std::string_view const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto kind = tree_entry_kind(at, *entry);
        if (!kind)
            continue;
        entries.push_back({std::string(name), *kind});
    }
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
