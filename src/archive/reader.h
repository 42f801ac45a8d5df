#pragma once

// One way to read any archive in process: its entries in order, each with its
// name as the archive stores it, what kind it is, its declared size and a
// stream of its bytes. The ZIP back end is libzip; 7z and RAR are libarchive's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvel::archive {

enum class EntryKind {
    File,
    Directory,
    // Symbolic and hard links, devices, FIFOs and sockets: never created.
    Special,
};

struct ArchiveEntry {
    // The stored bytes: UTF-8 or a code page, either slash, possibly unsafe.
    std::string raw_name;
    // The name as text when the reader knows how it is encoded (a ZIP's
    // flags and fields); otherwise the writer decodes `raw_name`.
    std::optional<std::string> name;
    EntryKind kind = EntryKind::File;
    std::uint64_t declared_size = 0;
    // Whether the archive says how large the entry is: what is written is
    // checked against it.
    bool size_known = false;
};

class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // The next entry, none after the last. Its data is read before the next
    // call; an entry that cannot be opened (one that needs a password) fails
    // with the reader's text.
    virtual Result<std::optional<ArchiveEntry>> next() = 0;
    // Up to buffer.size() bytes of the current entry; 0 at its end. The ZIP
    // reader's read that reaches the end of an entry whose bytes do not match
    // its CRC-32 fails: libzip checks it as it reads.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// libzip, entries by index, names as raw bytes. Errors are libzip's texts.
Result<std::unique_ptr<ArchiveReader>> open_zip_reader(std::filesystem::path const& path);

// Whether a ZIP that libzip opens fails its checks of the local headers
// against the central directory, as an entry past 4 GiB written without
// Zip64 does.
bool zip_headers_disagree(std::filesystem::path const& path);

// libarchive for 7z and RAR (RAR4 and RAR5), without a password. Create and
// use it on one thread: it reads names through that thread's UTF-8 locale.
Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(std::filesystem::path const& path);

struct LibarchiveOptions {
    enum class Formats {
        SevenZipAndRar,
        Zip,
        // tar, plain or through any compression filter.
        Tar,
    } formats
        = Formats::SevenZipAndRar;
    // With a passphrase an encrypted entry is handed on; a wrong or missing
    // passphrase fails its first read with libarchive's text.
    std::optional<std::string> passphrase;
};

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(
    std::filesystem::path const& path, LibarchiveOptions const& options);

// The volumes of one set, in order, read as one archive.
Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(
    std::vector<std::filesystem::path> const& volumes, LibarchiveOptions const& options);

}
