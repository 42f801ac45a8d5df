#include "archive/zip_entry_reader.h"

#include <utility>

namespace korvel::archive {

namespace {

// The upper half of a ZIP entry's external attributes is a Unix mode when
// the archive was made on Unix.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
constexpr std::uint32_t kUnixDirectory = 0040000;

}

ZipEntryReader::ZipEntryReader(zip_t* archive, ZipEntryOptions options)
    : m_archive(archive)
    , m_count(zip_get_num_entries(archive, 0))
    , m_options(std::move(options))
{
}

ZipEntryReader::~ZipEntryReader()
{
    close_entry();
    zip_discard(m_archive);
}

Result<std::optional<ArchiveEntry>> ZipEntryReader::next()
{
    close_entry();
    if (m_next >= m_count)
        return std::optional<ArchiveEntry>();
    auto index = static_cast<zip_uint64_t>(m_next++);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return fail_text(m_options.open_failure_lead + zip_error_strerror(zip_get_error(m_archive)));
    m_file = m_options.password ? zip_fopen_index_encrypted(m_archive, index, 0, m_options.password->c_str())
                                : zip_fopen_index(m_archive, index, 0);
    if (m_file == nullptr) {
        if (m_options.password && zip_error_code_zip(zip_get_error(m_archive)) == ZIP_ER_WRONGPASSWD)
            return fail_text(m_options.wrong_password_text);
        return fail_text(m_options.open_failure_lead + zip_error_strerror(zip_get_error(m_archive)));
    }
    ArchiveEntry entry;
    entry.raw_name = stat.name != nullptr ? stat.name : "";
    entry.declared_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    bool folder_name = entry.raw_name.ends_with('/') || (m_options.backslash_folders && entry.raw_name.ends_with('\\'));
    entry.kind = folder_name ? EntryKind::Directory : EntryKind::File;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        std::uint32_t type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixDirectory)
            entry.kind = EntryKind::Directory;
        else if (type != 0 && type != kUnixRegular)
            entry.kind = EntryKind::Special;
    }
    return std::optional<ArchiveEntry>(std::move(entry));
}

Result<std::size_t> ZipEntryReader::read(std::span<char> buffer)
{
    if (m_file == nullptr)
        return std::size_t {0};
    zip_int64_t got = zip_fread(m_file, buffer.data(), buffer.size());
    if (got < 0)
        return fail_text(m_options.read_failure_lead + zip_error_strerror(zip_file_get_error(m_file)));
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
        if (aes && (stat.valid & ZIP_STAT_CRC) != 0 && stat.crc == 0 && stat.size > 0)
            return true;
    }
    return false;
}

void ZipEntryReader::close_entry()
{
    if (m_file != nullptr)
        zip_fclose(m_file);
    m_file = nullptr;
}

Result<std::unique_ptr<ArchiveReader>> open_zip_reader(std::filesystem::path const& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail_text(std::move(text));
    }
    return std::unique_ptr<ArchiveReader>(std::make_unique<ZipEntryReader>(archive, ZipEntryOptions {}));
}

}
