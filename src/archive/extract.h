#pragma once

// Extracting an archive into a folder without writing outside it: ZIP, 7z and
// RAR in process, every other format (and a 7z or RAR the in-process reader
// refuses) through the external 7-Zip, RAR last through unar. No road creates
// a link, a device or a FIFO, and every road stops at the same limits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/reader.h"
#include "base/result.h"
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

struct ExtractSetup {
    // The files, the processes and PATH of this machine.
    platform::Machine machine;
    // Private work folders (the 7z and RAR copies, the external tools' output)
    // are made here: the storage root's temp-archive-imports, on the same
    // volume as the mods, never the often RAM-backed system temp.
    std::filesystem::path work_root;
    ExtractLimits limits;
    EntryPolicy entries = EntryPolicy::SkipUnwritable;
    // How long one external tool may run before it is killed.
    std::chrono::milliseconds tool_time_limit {std::chrono::minutes(30)};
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
