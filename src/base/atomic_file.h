#pragma once

// Files that must never be seen half-written (settings, registries, rules):
// the new content goes to "<name>.tmp" beside the target (so "user_games.json"
// is written through "user_games.json.tmp"), is flushed to the disk and then
// renamed over the target. On any failure the temporary file is removed and
// the old file stays as it was. Errors are the system's error text alone
// ("No space left on device (os error 28)"); callers add their lead text.
//
// The writers make every file call through the FileLayer they are given;
// platform/atomic_file.h has the forms that write through the real one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_layer.h"
#include "base/file_lock.h"
#include "base/result.h"

namespace korvel {

enum class ByteOrderMark {
    Keep,
    Skip,
};

// "<target>.tmp" in the target's folder.
std::filesystem::path temp_path_for(std::filesystem::path const& target);

// Writes under the target's FileLock; the folder must exist.
Result<void> write_file_atomic(FileLayer& files, std::filesystem::path const& target, std::string_view content);

// The text without its leading UTF-8 byte-order marks.
std::string_view skip_byte_order_marks(std::string_view text);

Result<std::string> read_file(std::filesystem::path const& path, ByteOrderMark mark = ByteOrderMark::Keep);

// A missing file answers nullopt; every other failure is an error.
Result<std::optional<std::string>> read_file_if_exists(std::filesystem::path const& path,
    ByteOrderMark mark = ByteOrderMark::Keep);

// Read-change-write under the file's lock: `change` gets the current content
// (nullopt when the file is missing) and answers the new content or an error,
// in which case nothing is written. A file that every korvel of the user
// shares is updated with LockScope::AllProcesses.
using FileChange = std::function<Result<std::string>(std::optional<std::string> const& current)>;
Result<void> update_file(FileLayer& files, std::filesystem::path const& path, ByteOrderMark mark,
    FileChange const& change, LockScope scope = LockScope::ThisProcess);

}
