/*
 * Reads archives through libarchive as a forward-only stream of entries behind the ArchiveReader
 * interface. The open_libarchive_reader overloads all end in the one taking volumes, which makes
 * the reader, opens it and hands it out only when that succeeded. The caller then alternates
 * next(), which describes an entry, with read(), which delivers that entry's data. Failures pass
 * through text_of_failure(), which picks the wording by whether a passphrase was given.
 */
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "archive/reader.h"
#include "archive/texts.h"
#include "base/log.h"
#include "base/result.h"
#include "base/text/ascii.h"
#include "platform/thread_locale.h"

namespace korvel::archive {

namespace {

constexpr std::size_t kBlockSize = 1 << 16;

// libarchive may have no message set and then returns null, from which a std::string must not be
// built.
std::string english_text(struct archive* archive)
{
    char const* text = archive_error_string(archive);
    return text != nullptr ? text : "unknown archive error";
}

std::string archive_text(struct archive* archive)
{
    // An allocation refused under the worker's address-space limit.
    if (archive_errno(archive) == ENOMEM)
        return resource_limit_text();
    return english_text(archive);
}

// The plain road's sentence; libarchive's English goes to the log.
std::string archive_sentence(struct archive* archive)
{
    // Tested before the wording, so that a lack of memory is not reported as a damaged archive.
    if (archive_errno(archive) == ENOMEM)
        return resource_limit_text();
    std::string english = english_text(archive);
    log::get("korvel_lib::mod_manager")->info("archive reader failed: error={}", log::outside(english));
    // libarchive has no separate error code for these cases, so its message is searched in lower
    // case; "encrypt" also matches "encrypted" and "encryption". Whatever matches nothing here
    // counts as damage.
    auto const lower = ascii_lower(english);
    if (lower.find("passphrase") != std::string::npos || lower.find("encrypt") != std::string::npos)
        return password_needed_text();
    if (lower.find("unrecognized archive format") != std::string::npos)
        return "压缩包格式无法识别。";
    return damaged_archive_text();
}

// Owns one libarchive handle, which holds the position in the stream, so entries cannot be
// revisited. Use it on the thread that made it, since the locale it sets belongs to that thread.
class LibarchiveReader final : public ArchiveReader {
public:
    explicit LibarchiveReader(LibarchiveOptions options)
        : m_options(std::move(options))
        , m_archive(archive_read_new())
    {
    }
    ~LibarchiveReader() override
    {
        if (m_archive != nullptr)
            archive_read_free(m_archive);
    }

    Result<void> open(std::vector<std::filesystem::path> const& volumes)
    {
        // The constructor cannot return a Result, so a handle that could not be allocated is
        // reported here.
        if (m_archive == nullptr)
            return fail_text("out of memory");
        // libarchive recognises only the formats enabled on the handle, so an archive of another
        // kind is refused even if the library could read it. This must come before the open call.
        if (m_options.formats == LibarchiveOptions::Formats::Zip) {
            archive_read_support_format_zip(m_archive);
        } else if (m_options.formats == LibarchiveOptions::Formats::Tar) {
            archive_read_support_format_tar(m_archive);
            archive_read_support_format_gnutar(m_archive);
            // The filters built into the library, never those that start a program.
            archive_read_support_filter_gzip(m_archive);
            archive_read_support_filter_bzip2(m_archive);
            archive_read_support_filter_xz(m_archive);
            archive_read_support_filter_lzma(m_archive);
            archive_read_support_filter_zstd(m_archive);
        } else {
            archive_read_support_format_7zip(m_archive);
            archive_read_support_format_rar(m_archive);
            archive_read_support_format_rar5(m_archive);
        }
        if (m_options.passphrase && archive_read_add_passphrase(m_archive, m_options.passphrase->c_str()) != ARCHIVE_OK)
            return fail_text(text_of_failure());
        // libarchive goes on into the next volume where a file's data does.
        std::vector<char const*> names;
        // The pointers lead into the strings of `volumes`, which must stay unchanged until the
        // open call returns. The null added after them ends the list, as no count is passed.
        for (auto const& volume : volumes)
            names.push_back(volume.c_str());
        names.push_back(nullptr);
        if (archive_read_open_filenames(m_archive, names.data(), kBlockSize) != ARCHIVE_OK)
            return fail_text(text_of_failure());
        return {};
    }
    // A copy would hold the same handle, and both destructors would free it.
    LibarchiveReader(LibarchiveReader const&) = delete;
    LibarchiveReader& operator=(LibarchiveReader const&) = delete;

    Result<std::optional<ArchiveEntry>> next() override
    {
        // The header belongs to the handle and is reused for the next entry, so what is needed is
        // copied into the ArchiveEntry.
        struct archive_entry* header = nullptr;
        int status = archive_read_next_header(m_archive, &header);
        if (status == ARCHIVE_EOF)
            return std::optional<ArchiveEntry>();
        // The codes fall with severity: ARCHIVE_OK is 0, ARCHIVE_WARN -20, ARCHIVE_FAILED -25 and
        // ARCHIVE_FATAL -30. An entry that came with a mere warning is still delivered.
        if (status < ARCHIVE_WARN)
            return fail_text(text_of_failure());
        ArchiveEntry entry;
        char const* name = archive_entry_pathname(header);
        // The first call gives null when the name cannot be converted to the locale. If both give
        // null, the entry goes out with an empty raw_name.
        if (name == nullptr)
            name = archive_entry_pathname_utf8(header);
        entry.raw_name = name != nullptr ? name : "";
        entry.size_known = archive_entry_size_is_set(header) != 0;
        // A negative size is raised to 0 before the cast; -1 would otherwise become
        // 18446744073709551615. A 0 here means an empty file only if size_known is set.
        entry.declared_size = entry.size_known
            ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0))
            : 0;
        auto type = archive_entry_filetype(header);
        // Links are tested before the type, because a hard link can be listed as a regular file
        // and would then pass as one. Type 0 means the archive recorded no type, and such an entry
        // is taken as a file.
        if (archive_entry_hardlink(header) != nullptr || archive_entry_symlink(header) != nullptr)
            entry.kind = EntryKind::Special;
        else if (type == AE_IFDIR)
            entry.kind = EntryKind::Directory;
        else if (type == AE_IFREG || type == 0)
            entry.kind = EntryKind::File;
        else
            entry.kind = EntryKind::Special;
        // Without a password an encrypted entry cannot be read.
        if (!m_options.passphrase && entry.kind == EntryKind::File && archive_entry_is_encrypted(header) != 0)
            return fail_text(password_needed_text());
        return std::optional<ArchiveEntry>(std::move(entry));
    }

    Result<std::size_t> read(std::span<char> buffer) override
    {
        la_ssize_t got = archive_read_data(m_archive, buffer.data(), buffer.size());
        // Stricter than next(): even a warning is negative and fails the read. A result of 0 is
        // the end of this entry's data, not of the archive.
        if (got < 0)
            return fail_text(text_of_failure());
        return static_cast<std::size_t>(got);
    }

private:
    // With a passphrase (an integrated pack) the caller words libarchive's
    // text itself; the plain road says it in the house's sentences.
    std::string text_of_failure() const
    {
        return m_options.passphrase ? archive_text(m_archive) : archive_sentence(m_archive);
    }

    // Names are converted through the thread's locale at every header, so it
    // lives as long as the reader and is set before the archive is made.
    platform::ScopedUtf8Locale m_utf8;
    LibarchiveOptions m_options;
    // Freed in the destructor's body, which runs before the members are destroyed, so the locale
    // is still set at that point.
    struct archive* m_archive;
};

}

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(std::filesystem::path const& path)
{
    return open_libarchive_reader(path, LibarchiveOptions {});
}

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(
    std::filesystem::path const& path, LibarchiveOptions const& options)
{
    return open_libarchive_reader(std::vector {path}, options);
}

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(
    std::vector<std::filesystem::path> const& volumes, LibarchiveOptions const& options)
{
    auto reader = std::make_unique<LibarchiveReader>(options);
    // On failure this returns early, and the unique_ptr destroys the reader and with it the
    // handle.
    TRY(reader->open(volumes));
    return std::unique_ptr<ArchiveReader>(std::move(reader));
}

}
