#pragma once

// Extracting an archive into a folder without writing outside it: ZIP, 7z and
// RAR in process, every other format (and a 7z or RAR the in-process reader
// refuses) through the external 7-Zip, RAR last through unar. No road creates
// a link, a device or a FIFO, and every road stops at the same limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader.h"
#include "base/result.h"
#include "platform/bounded_process.h"
#include "platform/machine.h"

namespace korvel::archive {

// Entries and bytes actually written by one extraction.
struct ExtractLimits {
    std::uint64_t max_entries = 200'000;
    std::uint64_t max_bytes = 268'435'456'000;
};

std::string limit_exceeded_text(ExtractLimits const& limits);

// What an extraction does with an entry it cannot write as listed: an unsafe
// name or a special entry is skipped, or it fails the whole extraction, as
// does a file whose written size differs from its listed size. Whoever
// deletes the archive afterwards asks for every entry.
enum class EntryPolicy { SkipUnwritable,
    RequireEvery };

// What one extraction wrote, in the archive's order: every file with the
// size it has on disk, every folder, and the names of the entries it left out
// as unsafe (a traversal, an absolute path, a link or a special file).
struct ExtractReport {
    struct File {
        std::string path; // relative, "/" between its parts
        std::uint64_t size = 0;
        // A preview's file below `prefix_depth`: listed with the size the
        // archive gives it, neither read nor written.
        bool unread = false;
    };
    std::vector<File> files;
    std::vector<std::string> folders;
    std::vector<std::string> skipped;
    // The worker's road only: the files its check found on disk before they
    // were moved into the target, in the order of the folders' listings (a
    // folder's files right after it, each folder as the system lists it).
    std::optional<std::vector<File>> listed;

    void clear() { *this = ExtractReport {}; }
};

struct ExtractSetup {
    // The files, the processes and PATH of this machine. A ZIP's files are
    // written on several threads through its file layer at once.
    platform::Machine machine;
    // Private work folders (the 7z and RAR copies, the external tools' output)
    // are made here: the storage root's temp-archive-imports, on the same
    // volume as the mods, never the often RAM-backed system temp.
    std::filesystem::path work_root;
    ExtractLimits limits;
    EntryPolicy entries = EntryPolicy::SkipUnwritable;
    // How long one external tool may run before it is killed.
    std::chrono::milliseconds tool_time_limit {std::chrono::minutes(30)};
    // When set, the whole extraction runs in this program (see worker.h): a
    // child process under `child_limits` that writes only into a private
    // work folder, whose result is checked before it is moved into the
    // target. Unset, the extraction runs in this process, as it does inside
    // that child.
    std::optional<std::filesystem::path> worker;
    platform::ResourceLimits child_limits {
        .address_space_bytes = std::uint64_t {1} << 30, .cpu_seconds = 30 * 60, .file_size_bytes = std::nullopt};
    // A preview needs only the start of every file: files are written up to
    // this many bytes, though each is read to its end and checked (its size,
    // its checksum) and counted against the limits as in an import.
    std::optional<std::uint64_t> prefix_bytes;
    // A preview of a ZIP looks only at the files of the first levels: those
    // with more parts than this in their path are taken from the archive's
    // directory (name and size) and reported unread, the rest as above.
    // Other formats and roads write every file.
    std::optional<std::size_t> prefix_depth;
    // Filled when given; cleared when a road fails and the next one starts.
    ExtractReport* report = nullptr;
};

// Every entry of the reader into `target` (made when missing). A name without
// a safe relative path and a special entry are skipped; a file of the same
// name is replaced.
Result<void> write_entries(ArchiveReader& reader, std::filesystem::path const& target, ExtractSetup const& setup);

Result<void> extract_zip_to_dir(
    std::filesystem::path const& archive, std::filesystem::path const& target, ExtractSetup const& setup);

// `format` as detect_archive_format answers it (compared lower-cased).
Result<void> extract_archive(std::filesystem::path const& archive, std::filesystem::path const& target,
    std::string_view format, ExtractSetup const& setup);

// A new folder "<prefix>-<ns>-<pid>-<n>" under `root` (made with its parents),
// unique also for two extractions that start in the same instant.
Result<std::filesystem::path> make_work_folder(ExtractSetup const& setup, std::string_view prefix);

}
