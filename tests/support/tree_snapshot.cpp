/*
 * Records a folder tree as a map from relative path to file facts and tells how two such records
 * differ. snapshot_tree walks the disk through the file layer, and diff_snapshots compares two
 * results in both directions. The other pair works on hashes alone: file_hashes lists what a
 * folder holds, and find_losses checks that contents known from before can still be found. Both
 * halves read file contents through hash_of.
 */
#include "support/tree_snapshot.h"

#include <fmt/format.h>

#include "base/crypto/digest.h"
#include "platform/file_layer.h"

namespace korvel::test {

namespace fs = std::filesystem;

namespace {

// A failed read gives a fixed marker instead of an error, so a file that was readable in only one
// of two snapshots shows as changed content.
std::string hash_of(fs::path const& path)
{
    auto hash = crypto::file_sha256_hex(path);
    return hash ? *hash : "<unreadable>";
}

// Records the entry itself, then calls itself for each name in a folder. Children of the root get
// their bare name, so the keys run ".", "a", "a/b" and never "./a".
void visit(FileLayer& files, fs::path const& root, std::string const& relative,
    std::function<bool(std::string const&)> const& skip, TreeSnapshot& snapshot)
{
    if (skip && relative != "." && skip(relative))
        return;
    fs::path path = relative == "." ? root : root / relative;
    auto info = files.lstat(path);
    // An entry that cannot be examined is left out.
    if (!info)
        return;
    SnapshotEntry entry;
    entry.type = info->type;
    entry.device = info->device;
    entry.inode = info->inode;
    entry.links = info->links;
    if (info->type == FileType::Regular) {
        entry.size = info->size;
        entry.sha256 = hash_of(path);
    } else if (info->type == FileType::Symlink) {
        auto target = files.read_link(path);
        entry.link_target = target ? target->string() : "<unreadable>";
    }
    snapshot.entries[relative] = entry;
    // The type comes from lstat, so a link to a folder stops here too and a link that points
    // upwards cannot make the walk endless.
    if (info->type != FileType::Directory)
        return;
    auto names = files.read_dir(path);
    if (!names)
        return;
    for (auto const& name : *names)
        visit(files, root, relative == "." ? name : relative + "/" + name, skip, snapshot);
}

std::string_view type_name(FileType type)
{
    switch (type) {
    case FileType::Regular:
        return "file";
    case FileType::Directory:
        return "folder";
    case FileType::Symlink:
        return "link";
    case FileType::Other:
        break;
    }
    return "other";
}

}

TreeSnapshot snapshot_tree(fs::path const& root, std::function<bool(std::string const&)> const& skip)
{
    TreeSnapshot snapshot;
    snapshot.root = root;
    visit(platform::posix_file_layer(), root, ".", skip, snapshot);
    return snapshot;
}

std::vector<std::string> diff_snapshots(TreeSnapshot const& before, TreeSnapshot const& after)
{
    std::vector<std::string> lines;
    // This pass finds what was removed or changed; the one after it only has to look for paths
    // that are new.
    for (auto const& [path, old] : before.entries) {
        auto it = after.entries.find(path);
        if (it == after.entries.end()) {
            lines.push_back(fmt::format("- {} ({})", path, type_name(old.type)));
            continue;
        }
        auto const& now = it->second;
        if (old == now)
            continue;
        std::vector<std::string> changes;
        if (old.type != now.type)
            changes.push_back(fmt::format("type {} → {}", type_name(old.type), type_name(now.type)));
        if (old.size != now.size)
            changes.push_back(fmt::format("size {} → {}", old.size, now.size));
        if (old.sha256 != now.sha256)
            changes.push_back("content");
        // Catches a file that was replaced by another with the same bytes, where size and hash
        // agree.
        if (old.device != now.device || old.inode != now.inode)
            changes.push_back(fmt::format("inode {}:{} → {}:{}", old.device, old.inode, now.device, now.inode));
        if (old.links != now.links)
            changes.push_back(fmt::format("links {} → {}", old.links, now.links));
        if (old.link_target != now.link_target)
            changes.push_back(fmt::format("link {} → {}", old.link_target, now.link_target));
        std::string joined;
        for (auto const& change : changes)
            joined += (joined.empty() ? "" : ", ") + change;
        lines.push_back(fmt::format("~ {}: {}", path, joined));
    }
    for (auto const& [path, now] : after.entries) {
        if (!before.entries.contains(path))
            lines.push_back(fmt::format("+ {} ({})", path, type_name(now.type)));
    }
    return lines;
}

std::string describe_diff(std::vector<std::string> const& lines)
{
    std::string text;
    for (auto const& line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> find_losses(std::vector<OriginalFile> const& originals, BackupReferences const& references,
    std::map<fs::path, std::string> const& library_hashes)
{
    std::vector<std::string> losses;
    // The status is that of the path itself, so a link standing in a file's place does not count,
    // even when its target has the right bytes.
    auto holds = [](fs::path const& path, std::string const& sha) {
        std::error_code error;
        return fs::is_regular_file(fs::symlink_status(path, error)) && hash_of(path) == sha;
    };
    for (auto const& original : originals) {
        if (holds(original.path, original.sha256))
            continue;
        bool kept = false;
        // A target can have several backups; one that still has the original's hash is enough.
        auto [first, last] = references.equal_range(original.path);
        for (auto it = first; it != last && !kept; ++it)
            kept = holds(it->second, original.sha256);
        if (!kept)
            losses.push_back(fmt::format("game file lost: {}", original.path.string()));
    }
    for (auto const& [path, sha] : library_hashes) {
        if (!holds(path, sha))
            losses.push_back(fmt::format("library file changed: {}", path.string()));
    }
    return losses;
}

std::map<fs::path, std::string> file_hashes(fs::path const& root)
{
    std::map<fs::path, std::string> hashes;
    // With the error code a missing root gives an empty map instead of an exception.
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // is_regular_file follows links, so links to files need the second test to be kept out.
        if (it->is_regular_file(error) && !it->is_symlink(error))
            hashes[it->path()] = hash_of(it->path());
    }
    return hashes;
}

}
