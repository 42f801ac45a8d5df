/*
 * Walks a ZIP archive through libzip, one entry at a time. next() closes the entry before,
 * describes the following index and opens it, and read() then streams that entry's bytes until it
 * answers 0. The reader owns the zip_t it is given and discards it at the end. Failures become
 * texts in one of two styles chosen by the options: fixed sentences, with libzip's English sent to
 * the log, or a caller's lead followed by that English. The header check at the end opens the
 * archive on its own and shares no state with a reader.
 */
#include "archive/zip_entry_reader.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "archive/texts.h"
#include "base/log.h"
#include "base/text/gbk.h"

namespace korvel::archive {

namespace {

// The upper half of a ZIP entry's external attributes is a Unix mode when
// the archive was made on Unix.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
constexpr std::uint32_t kUnixDirectory = 0040000;
// The MS-DOS attribute byte of entries made on DOS, NTFS and VFAT.
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::array<zip_uint8_t, 3> kDosSystemList {ZIP_OPSYS_DOS, ZIP_OPSYS_WINDOWS_NTFS, ZIP_OPSYS_VFAT};
struct {
    bool contains(zip_uint8_t system) const
    {
        return std::ranges::find(kDosSystemList, system) != kDosSystemList.end();
    }
} constexpr kDosSystems;

// libzip's errors as the user reads them; its own English goes to the log.
std::string zip_sentence(int code, char const* english)
{
    log::get("korvel_lib::mod_manager")->info("zip reader failed: code={}, error={}", code, english);
    switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return password_needed_text();
    case ZIP_ER_NOZIP:
        return zip_not_readable_text();
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return zip_method_unsupported_text();
    case ZIP_ER_MEMORY:
        return resource_limit_text();
    default:
        // Every code without a case above is told as damage. A CRC mismatch under own_sentences
        // does not get here from failure(), which names the entry instead.
        return zip_damaged_text();
    }
}

// The names of the ZIP methods (APPNOTE 4.4.5) that libzip may not read.
std::string zip_method_name(zip_uint16_t method)
{
    // The size is spelled out, so it has to change with the rows: a spare slot would be {0, ""}
    // and give method 0 an empty name.
    static constexpr std::array<std::pair<zip_uint16_t, std::string_view>, 16> kNames {{
        {1, "Shrink"},
        {2, "Reduce"},
        {3, "Reduce"},
        {4, "Reduce"},
        {5, "Reduce"},
        {6, "Implode"},
        {9, "Deflate64"},
        {10, "PKWARE DCL Implode"},
        {14, "LZMA"},
        {16, "IBM z/OS CMPSC"},
        {18, "IBM TERSE"},
        {19, "IBM LZ77"},
        {93, "zstd"},
        {95, "xz"},
        {97, "WavPack"},
        {98, "PPMd"},
    }};
    for (auto const& [code, name] : kNames) {
        if (code == method)
            return std::string(name);
    }
    // A method outside the table is shown by number, so 96 ends the text as "96".
    return fmt::format("ZIP 方法 {}", method);
}

}

std::string zip_open_failure_text(int code)
{
    // zip_open leaves only a number behind, so an error object is built around it to get the
    // English. That string belongs to the object and has to be used before zip_error_fini.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_sentence(code, zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Picks the text style for an error of the archive or of the open entry. A CRC mismatch shows up
// while reading, when m_name already holds the open entry's name.
std::string ZipEntryReader::failure(std::string const& lead, zip_error_t* error) const
{
    if (m_options.own_sentences && zip_error_code_zip(error) == ZIP_ER_CRC)
        return damaged_entry_text(m_name);
    if (m_options.own_sentences)
        return zip_sentence(zip_error_code_zip(error), zip_error_strerror(error));
    // Nothing is put between the two parts, so any separator has to be in the lead.
    return lead + zip_error_strerror(error);
}

ZipEntryReader::ZipEntryReader(zip_t* archive, ZipReadOptions options)
    : m_archive(archive)
    , m_count(zip_get_num_entries(archive, 0))
    , m_options(std::move(options))
{
}

ZipEntryReader::~ZipEntryReader()
{
    // The entry file reads through the archive, so it is closed first. zip_discard then frees the
    // archive without writing anything back.
    close_entry();
    zip_discard(m_archive);
}

Result<std::optional<ArchiveEntry>> ZipEntryReader::next()
{
    close_entry();
    // m_next stays put at the end, so further calls keep answering an empty optional.
    if (m_next >= m_count)
        return std::optional<ArchiveEntry>();
    // The index moves on before anything can fail, so a call after an error goes to the following
    // entry instead of repeating the bad one.
    auto index = static_cast<zip_uint64_t>(m_next++);
    auto entry = TRY(describe(index));
    TRY(open(index));
    return std::optional<ArchiveEntry>(std::move(entry));
}

Result<ArchiveEntry> ZipEntryReader::describe(zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ZIP_FL_ENC_RAW keeps the name's bytes unconverted. Without it libzip would guess an encoding
    // and the decoding below would work on already converted text.
    if (zip_stat_index(m_archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return fail_text(failure(m_options.open_failure_lead, zip_get_error(m_archive)));
    ArchiveEntry entry;
    entry.raw_name = stat.name != nullptr ? stat.name : "";
    // libzip has already put an Info-ZIP Unicode Path field (0x7075) whose
    // checksum matches in place of the stored bytes, and a name flagged as
    // UTF-8 is valid UTF-8; what is left has no declared encoding.
    entry.name = decode_name_utf8_gbk_or_cp437(entry.raw_name);
    entry.size_known = (stat.valid & ZIP_STAT_SIZE) != 0;
    // An unknown size becomes 0, which also counts as empty in the MS-DOS folder check below.
    entry.declared_size = entry.size_known ? stat.size : 0;
    // The CRC-32 is libzip's to check: its read that reaches the end of a
    // mismatching entry fails (ZIP_ER_CRC), said as a damaged entry.
    bool folder_name = entry.raw_name.ends_with('/') || (m_options.backslash_folders && entry.raw_name.ends_with('\\'));
    // This is only the first verdict. The attributes below can turn a File into a Directory or
    // Special, but a Unix regular type does not undo a folder name.
    entry.kind = folder_name ? EntryKind::Directory : EntryKind::File;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The host system decides how the attributes are read; if the call fails, the verdict from the
    // name stands. The MS-DOS folder bit counts only for an entry of size 0, so a flagged entry
    // with data stays a File.
    bool const read = zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes) == 0;
    if (read && system == ZIP_OPSYS_UNIX) {
        // The mode sits in the upper 16 bits: 0x41ED0000 shifts to 040755, masked to 040000, a
        // directory. A symbolic link's 0120777 masks to 0120000 and becomes Special. Type 0 means
        // no type was stored and changes nothing.
        std::uint32_t type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixDirectory)
            entry.kind = EntryKind::Directory;
        else if (type != 0 && type != kUnixRegular)
            entry.kind = EntryKind::Special;
    } else if (read && kDosSystems.contains(system) && (attributes & kDosDirectory) != 0 && entry.declared_size == 0) {
        // Some Windows archivers mark a folder only by its MS-DOS attribute.
        entry.kind = EntryKind::Directory;
    }
    return entry;
}

Result<void> ZipEntryReader::open(zip_uint64_t index)
{
    // Overwriting m_file while an entry is open would leak it; after next() this call finds
    // nothing to close.
    close_entry();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return fail_text(failure(m_options.open_failure_lead, zip_get_error(m_archive)));
    m_file = m_options.password ? zip_fopen_index_encrypted(m_archive, index, 0, m_options.password->c_str())
                                : zip_fopen_index(m_archive, index, 0);
    if (m_file == nullptr) {
        // Only a password that was given can be called wrong here; an encrypted entry opened
        // without one falls through to failure().
        if (m_options.password && zip_error_code_zip(zip_get_error(m_archive)) == ZIP_ER_WRONGPASSWD)
            return fail_text(m_options.wrong_password_text);
        bool const method_unknown = zip_error_code_zip(zip_get_error(m_archive)) == ZIP_ER_COMPNOTSUPP;
        if (m_options.own_sentences && method_unknown && (stat.valid & ZIP_STAT_COMP_METHOD) != 0)
            return fail_text(unsupported_method_text(zip_method_name(stat.comp_method)));
        return fail_text(failure(m_options.open_failure_lead, zip_get_error(m_archive)));
    }
    // Set only once the entry is open, for the damage sentence that read() may need.
    m_name = decode_name_utf8_gbk_or_cp437(stat.name != nullptr ? stat.name : "");
    return {};
}

Result<std::size_t> ZipEntryReader::read(std::span<char> buffer)
{
    // With no entry open, the answer is the same 0 as at the end of an entry.
    if (m_file == nullptr)
        return std::size_t {0};
    zip_int64_t got = zip_fread(m_file, buffer.data(), buffer.size());
    // Read errors are kept on the entry file, not on the archive, so they are fetched from there.
    if (got < 0)
        return fail_text(failure(m_options.read_failure_lead, zip_file_get_error(m_file)));
    return static_cast<std::size_t>(got);
}

bool ZipEntryReader::has_crc_less_aes_entry() const
{
    for (zip_int64_t i = 0; i < m_count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0)
            continue;
        bool aes = stat.encryption_method == ZIP_EM_AES_128 || stat.encryption_method == ZIP_EM_AES_192
            || stat.encryption_method == ZIP_EM_AES_256;
        // The valid bit tells a stored CRC of 0 from a field libzip did not fill. Empty entries
        // are left out because the CRC-32 of no bytes is 0 anyway.
        if (aes && (stat.valid & ZIP_STAT_CRC) != 0 && stat.crc == 0 && stat.size > 0)
            return true;
    }
    return false;
}

void ZipEntryReader::close_entry()
{
    if (m_file != nullptr)
        zip_fclose(m_file);
    // Clearing the pointer makes a second close harmless.
    m_file = nullptr;
}

Result<std::unique_ptr<ZipEntryReader>> open_zip_entry_reader(std::filesystem::path const& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr)
        return fail_text(zip_open_failure_text(code));
    ZipReadOptions options;
    options.own_sentences = true;
    return std::make_unique<ZipEntryReader>(archive, std::move(options));
}

Result<std::unique_ptr<ArchiveReader>> open_zip_reader(std::filesystem::path const& path)
{
    return std::unique_ptr<ArchiveReader>(TRY(open_zip_entry_reader(path)));
}

bool zip_headers_disagree(std::filesystem::path const& path)
{
    int code = 0;
    // ZIP_CHECKCONS makes the open itself fail on inconsistent headers. Any other failure, a
    // missing file included, also answers true, so the answer means disagreement only for a path
    // that opens without the flag.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        // A compressed size past the end of the archive is "not a zip" to the checks.
        log::get("korvel_lib::mod_manager")->info("zip headers disagree: code={}", code);
        return true;
    }
    zip_discard(archive);
    return false;
}

}
