#pragma once

// The entries of a ZIP read through libzip, one after the other: the plain
// reader of imports and the password reader of integrated packs are this one
// reader with different options.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <zip.h>

#include "archive/reader.h"
#include "base/result.h"

namespace korvel::archive {

struct ZipReadOptions {
    // When set, every entry is opened with it; a wrong one fails with
    // `wrong_password_text`.
    std::optional<std::string> password;
    std::string wrong_password_text;
    // Put before libzip's text when an entry cannot be listed or opened, and
    // when its bytes cannot be read.
    std::string open_failure_lead;
    std::string read_failure_lead;
    // Whether a name ending in "\" is a folder, as archivers on Windows write them.
    bool backslash_folders = true;
    // Whether a failure is said in the house's own sentences (the plain
    // reader of imports) instead of the leads above and libzip's text.
    bool own_sentences = false;
};

// zip_open's error code as the house says it.
std::string zip_open_failure_text(int code);

class ZipEntryReader final : public ArchiveReader {
public:
    // Takes the archive and discards it when done.
    ZipEntryReader(zip_t* archive, ZipReadOptions options);
    ~ZipEntryReader() override;
    ZipEntryReader(ZipEntryReader const&) = delete;
    ZipEntryReader& operator=(ZipEntryReader const&) = delete;

    Result<std::optional<ArchiveEntry>> next() override;
    Result<std::size_t> read(std::span<char> buffer) override;

    zip_int64_t count() const { return m_count; }
    // One entry by its index, without opening it (next() is describe() then
    // open() of the following index).
    Result<ArchiveEntry> describe(zip_uint64_t index);
    // Makes the entry at `index` the one read() reads.
    Result<void> open(zip_uint64_t index);

    // A WinZip AES entry in the AE-2 form carries no CRC (7-Zip writes them);
    // libzip 1.7 checks a CRC against it anyway and fails at the entry's end.
    bool has_crc_less_aes_entry() const;

private:
    void close_entry();
    std::string failure(std::string const& lead, zip_error_t* error) const;

    zip_t* m_archive;
    zip_int64_t m_count;
    zip_int64_t m_next = 0;
    zip_file_t* m_file = nullptr;
    std::string m_name;
    ZipReadOptions m_options;
};

// The plain reader of imports (libzip's failures in the house's sentences).
Result<std::unique_ptr<ZipEntryReader>> open_zip_entry_reader(std::filesystem::path const& path);

}
