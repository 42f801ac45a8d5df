#pragma once

// File calls for code that keeps a small folder of its own (the game box's
// wallpapers, the game registry's legacy configurations, the downloaded
// installer): what a path is, removing one file, and a copy that never writes
// through a link. Error texts are the system's own ("No such file or
// directory (os error 2)").

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::platform {

struct FileStatus {
    enum class Kind { Regular,
        Directory,
        Other };
    Kind kind = Kind::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::timespec modified {};
    // The inode's change time: it moves with every write and every change of
    // the times themselves.
    std::timespec changed {};

    bool regular() const { return kind == Kind::Regular; }
    bool directory() const { return kind == Kind::Directory; }
};

// What the path names, links followed; none when it cannot be read.
std::optional<FileStatus> file_status(std::filesystem::path const& path);

// The entries of a folder whose names `wanted` takes, each with what it names
// (links followed), looked at through the folder's descriptor. An entry that
// cannot be looked at is left out, and an error while listing ends the list
// there; failure when the folder cannot be opened.
struct NamedFileStatus {
    std::string name;
    FileStatus status;
};
Result<std::vector<NamedFileStatus>> folder_file_statuses(
    std::filesystem::path const& folder, std::function<bool(std::string_view name)> const& wanted);

// Removes a file or a link (never a folder: that is refused).
Result<void> remove_file(std::filesystem::path const& path);

enum class CopyTarget {
    // Never writes into a path that exists (a file, a link, anything).
    NewFile,
    // Empties a file there first, but never writes through a link.
    Replace,
};

struct CopyFailure {
    // The target exists and the copy was to a new file: the caller may pick another name.
    bool target_exists = false;
    std::string text;
};

// Copies `from` to `to`, then stamps the copy's last write (and access) with
// `stamp_ms` since the epoch (negative counts as 0). A copy that failed midway
// is removed, as the file is this call's own.
std::expected<void, CopyFailure> copy_file_stamped(std::filesystem::path const& from, std::filesystem::path const& to,
    CopyTarget target, std::int64_t stamp_ms);

// Creates or empties the file (links followed) and writes the bytes; a marker
// whose presence is what counts, so a failure is not reported.
void write_marker_file(std::filesystem::path const& path, std::string_view bytes);

// Appends the bytes in one write to a regular file, creating it (and its
// folder) when missing.
// A link in the last component, a FIFO or a device is refused, not opened.
Result<void> append_to_file(std::filesystem::path const& path, std::string_view bytes);

}
