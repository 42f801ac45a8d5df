#include "archive/zip_entries.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/atomic_file.h"

namespace korvel::archive {

namespace fs = std::filesystem;

namespace {

// ZIP keeps an entry's Unix mode in the upper half of its external
// attributes, with the file-type bits of the Unix format.
constexpr std::uint32_t kUnixRegularFile = 0100000;
constexpr std::uint32_t kUnixDirectory = 0040000;

// The DOS time and date fields of `modified` read in UTC, so an archive holds
// the same fields in every time zone. DOS times know 1980 to 2107 only.
std::pair<zip_uint16_t, zip_uint16_t> dos_time_and_date(std::time_t modified)
{
    using namespace std::chrono;
    auto const time = sys_seconds {seconds {modified}};
    auto const day = floor<days>(time);
    year_month_day const date {day};
    hh_mm_ss const of_day {time - day};
    int const year = static_cast<int>(date.year());
    if (year < 1980)
        return {0, (1 << 5) | 1};
    if (year > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    auto const dos_time = (of_day.hours().count() << 11) | (of_day.minutes().count() << 5) | (of_day.seconds().count() / 2);
    auto const dos_date = ((year - 1980) << 9) | static_cast<int>(static_cast<unsigned>(date.month()) << 5)
        | static_cast<int>(static_cast<unsigned>(date.day()));
    return {static_cast<zip_uint16_t>(dos_time), static_cast<zip_uint16_t>(dos_date)};
}

std::string with_forward_slashes(std::string text)
{
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

// Read with plain system calls: a file stream's buffer throws on a read error
// (a link to a folder, a failing disk) instead of answering it.
Result<std::string> read_whole_file(fs::path const& source)
{
    try {
        return read_file(source);
    } catch (std::bad_alloc const&) {
        return fail_text(os_error_text(ENOMEM));
    } catch (std::length_error const&) {
        return fail_text(os_error_text(EFBIG));
    }
}

Result<void> finish_entry(zip_t* archive, zip_int64_t index, std::int32_t method, std::uint32_t level,
    std::time_t modified, std::uint32_t mode)
{
    auto entry = static_cast<zip_uint64_t>(index);
    auto const [dos_time, dos_date] = dos_time_and_date(modified);
    if (zip_set_file_compression(archive, entry, method, level) != 0
        || zip_file_set_dostime(archive, entry, dos_time, dos_date, 0) != 0
        || zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
        return fail_text(zip_error_to_string(archive));
    return {};
}

}

std::string zip_error_to_string(zip_t* archive)
{
    return zip_error_strerror(zip_get_error(archive));
}

std::string zip_error_code_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

Result<void> zip_add_file_entry(
    zip_t* archive, fs::path const& source, std::string const& entry_name, ZipEntryOptions const& options)
{
    std::string name = with_forward_slashes(entry_name);
    std::uint32_t mode = options.unix_permissions ? (*options.unix_permissions | kUnixRegularFile) : 0100644;
    auto bytes = TRY(read_whole_file(source));

    // libzip reads the data only when the archive is closed, so it owns a copy.
    void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (data == nullptr)
        return fail_text(os_error_text(ENOMEM));
    std::memcpy(data, bytes.data(), bytes.size());
    zip_source_t* source_data = zip_source_buffer(archive, data, bytes.size(), 1);
    if (source_data == nullptr) {
        std::free(data);
        return fail_text(zip_error_to_string(archive));
    }
    zip_int64_t index = zip_file_add(archive, name.c_str(), source_data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source_data);
        return fail_text(zip_error_to_string(archive));
    }
    return finish_entry(
        archive, index, options.compression_method, options.compression_level, options.modified, mode);
}

Result<void> zip_add_directory_entry(zip_t* archive, fs::path const& relative_path, ZipEntryOptions const& options)
{
    std::string name = with_forward_slashes(relative_path.string());
    if (!name.ends_with('/'))
        name.push_back('/');
    zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        return fail_text(zip_error_to_string(archive));
    std::uint32_t mode = options.unix_permissions ? (*options.unix_permissions | kUnixDirectory) : 040755;
    return finish_entry(archive, index, ZIP_CM_STORE, 0, options.modified, mode);
}

}
