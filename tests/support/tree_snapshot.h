#pragma once

// What a folder holds, entry by entry, to tell whether an operation that
// failed or was cut off left the disk as it found it. Links are recorded as
// themselves (never followed); files by size and SHA-256, so a file that was
// truncated or rewritten in place shows, and by device, inode and link count,
// so a hard link that was broken or made shows too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/file_layer.h"

namespace korvel::test {

struct SnapshotEntry {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    std::string sha256; // regular files only
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    std::string link_target; // links only

    bool operator==(SnapshotEntry const&) const = default;
};

struct TreeSnapshot {
    std::filesystem::path root;
    // Keyed by the path relative to the root, "/"-separated; the root is ".".
    std::map<std::string, SnapshotEntry> entries;
};

// The tree below `root` (nothing when it does not exist). `skip` leaves out
// an entry and everything below it (a database's shared-memory file, say).
TreeSnapshot snapshot_tree(std::filesystem::path const& root,
    std::function<bool(std::string const& relative)> const& skip = {});

// One line per difference ("+ a/b", "- a/b", "~ a/b: size 3 → 0"); empty
// when the two are equal.
std::vector<std::string> diff_snapshots(TreeSnapshot const& before, TreeSnapshot const& after);
std::string describe_diff(std::vector<std::string> const& lines);

// An original game file: where it stood and what it held.
struct OriginalFile {
    std::filesystem::path path;
    std::string sha256;
};

// Where a backup of a target is referenced from: the records' and journals'
// (target → backup files) pairs.
using BackupReferences = std::multimap<std::filesystem::path, std::filesystem::path>;

// Each original is at its path with its bytes, or in a backup that a record or
// journal entry for that path references; every library file keeps its bytes.
// Answers the violations, one line each; empty when nothing was lost.
std::vector<std::string> find_losses(std::vector<OriginalFile> const& originals,
    BackupReferences const& references, std::map<std::filesystem::path, std::string> const& library_hashes);

// The SHA-256 of every regular file below `root`, keyed by full path.
std::map<std::filesystem::path, std::string> file_hashes(std::filesystem::path const& root);

}
