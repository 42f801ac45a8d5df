/*
 * Walks, lists, measures, copies and empties folder trees, mostly through std::filesystem with
 * error codes. Recursive removal and tree copies go through posix_file_layer, so those two share
 * one set of system calls. Two recursive walks live here: walk_tree stops at the first error and
 * serves directory_size_bytes, while list_relative_sorted passes over folders it may not read and
 * serves both sorted listings. Failures come back as a Result with the system's text.
 */
#include "platform/folders.h"

#include <algorithm>

#include "base/file_tree.h"
#include "base/text/utf8.h"
#include "platform/file_layer.h"
#include "platform/tree_walk.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

enum class WalkKeep { Folders,
    Files };

// Entries are named relative to the root: with root /r, /r/a/b.txt becomes a/b.txt. A root that
// cannot be opened gives an empty list, not an error, so callers cannot tell it from an empty
// folder.
Result<std::vector<std::string>> list_relative_sorted(fs::path const& root, WalkKeep keep)
{
    std::vector<std::string> listed;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        return listed;
    for (fs::recursive_directory_iterator end; it != end;) {
        std::error_code kind_error;
        bool link = it->is_symlink(kind_error);
        bool folder = !link && it->is_directory(kind_error);
        // Files takes whatever is neither link nor folder, so a FIFO or socket is listed too; an
        // entry whose folder check failed is in neither list.
        bool keep_it = keep == WalkKeep::Folders ? folder : (!link && !folder && !kind_error);
        if (keep_it) {
            fs::path relative = it->path().lexically_relative(root);
            if (relative.empty())
                return fail("无法得到相对路径：{}", path_to_string(it->path()));
            auto text = path_to_string(relative);
            std::ranges::replace(text, '\\', '/');
            listed.push_back(std::move(text));
        }
        it.increment(error);
        // An unreadable entry only hides its own contents.
        if (error)
            error.clear();
    }
    // Plain byte order, since the walk's own order is unspecified: a-b comes between a and a/b,
    // because - sorts before /.
    std::ranges::stable_sort(listed);
    return listed;
}

}

bool path_entry_exists(fs::path const& path)
{
    std::error_code ec;
    auto const status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

bool is_directory_path(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

Result<void> ensure_dir(fs::path const& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return fail_text(os_error_text(error));
    return {};
}

Result<void> remove_path(fs::path const& path)
{
    // The one recursive delete: links removed as themselves, mount points kept.
    return remove_tree(posix_file_layer(), path);
}

Result<void> copy_dir_recursive(fs::path const& source, fs::path const& target)
{
    TRY(ensure_dir(target));
    TreeCopyPolicy const policy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::CopyTarget,
        .specials = TreeCopyPolicy::Specials::Refuse,
        .existing = TreeCopyPolicy::Existing::Replace,
    };
    return copy_folder_tree(posix_file_layer(), source, target, policy);
}

// Adds up file lengths, not disk blocks; a file with two hard links below the root counts twice.
Result<std::uint64_t> directory_size_bytes(fs::path const& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error)
        return fail_text(os_error_text(error));
    auto add = [](std::uint64_t total, std::uint64_t size) {
        // Stops at the largest value instead of wrapping: with total at UINT64_MAX - 10 and size
        // 20, the total is above UINT64_MAX - 20, so the answer is UINT64_MAX.
        return total > UINT64_MAX - size ? UINT64_MAX : total + size;
    };
    if (fs::is_regular_file(status)) {
        auto size = fs::file_size(path, error);
        if (error)
            return fail_text(os_error_text(error));
        return static_cast<std::uint64_t>(size);
    }
    std::uint64_t total = 0;
    TRY(walk_tree(path, [&](fs::directory_entry const& entry, fs::file_status entry_status) -> Result<void> {
        if (!fs::is_regular_file(entry_status))
            return {};
        std::error_code size_error;
        auto size = entry.file_size(size_error);
        if (size_error)
            return fail_text(os_error_text(size_error));
        total = add(total, size);
        return {};
    }));
    return total;
}

namespace {

// The entry's own type as the listing gave it, so that a walk costs no look
// per entry; only where the listing could not tell is the entry looked at.
fs::file_status listed_status(fs::directory_entry const& entry, std::error_code& error)
{
    error.clear();
    // Must come before is_directory, which looks through a link at its target.
    if (entry.is_symlink(error))
        return fs::file_status(fs::file_type::symlink);
    if (error)
        return {};
    if (entry.is_directory(error))
        return fs::file_status(fs::file_type::directory);
    if (entry.is_regular_file(error))
        return fs::file_status(fs::file_type::regular);
    return entry.symlink_status(error);
}

}

// A folder is visited before its contents. The entry passed to visit belongs to the iterator and
// changes with the next step, so a visitor that keeps it must copy it.
Result<void> walk_tree(fs::path const& root, TreeVisit const& visit)
{
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        auto status = listed_status(*it, error);
        if (error)
            return fail_text(os_error_text(error));
        TRY(visit(*it, status));
    }
    // A failed step can turn the iterator into the end one, which leaves the loop before the check
    // inside it runs.
    if (error)
        return fail_text(os_error_text(error));
    return {};
}

ListedKind listed_kind(TreeEntryKind kind)
{
    return kind == TreeEntryKind::Link  ? ListedKind::Link
        : kind == TreeEntryKind::Folder ? ListedKind::Folder
                                        : ListedKind::Other;
}

Result<std::vector<ListedEntry>> list_folder(fs::path const& folder)
{
    auto listed = TRY(list_folder_level(folder));
    std::vector<ListedEntry> entries;
    entries.reserve(listed.size());
    for (auto& entry : listed)
        entries.push_back({fs::path(std::move(entry.relative)), listed_kind(entry.kind)});
    return entries;
}

Result<std::vector<std::string>> list_relative_entries_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Folders);
}

Result<std::vector<std::string>> list_relative_files_sorted(fs::path const& root)
{
    return list_relative_sorted(root, WalkKeep::Files);
}

Result<void> clear_dir_contents(fs::path const& folder)
{
    std::error_code error;
    auto status = fs::symlink_status(folder, error);
    if (error || !fs::exists(status))
        return {};
    fs::directory_iterator it(folder, error);
    if (error)
        return fail_text(os_error_text(error));
    // All names are gathered before the first removal, since whether a running iterator sees
    // changes to its folder is unspecified.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        entries.push_back(it->path());
    }
    if (error)
        return fail_text(os_error_text(error));
    // The first failure ends the call; entries removed before it stay removed.
    for (auto const& entry : entries)
        TRY(remove_path(entry));
    return {};
}

}
