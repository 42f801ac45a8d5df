#pragma once

// Writing entries into a ZIP archive (save backups, the export of mods).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <zip.h>

#include "base/result.h"

namespace korvel::archive {

struct ZipEntryOptions {
    std::int32_t compression_method = ZIP_CM_DEFLATE;
    std::uint32_t compression_level = 6;
    std::time_t modified = 315532800; // 1980-01-01, the earliest time a ZIP entry can hold
    std::optional<std::uint32_t> unix_permissions;
};

std::string zip_error_to_string(zip_t* archive);
// The text of an error code that zip_open answers.
std::string zip_error_code_text(int code);

// Adds one file whole as an entry; every "\" of the name becomes "/".
Result<void> zip_add_file_entry(zip_t* archive, std::filesystem::path const& source, std::string const& entry_name,
    ZipEntryOptions const& options);

// Adds a folder entry "<relative path>/" (stored, never compressed).
Result<void> zip_add_directory_entry(
    zip_t* archive, std::filesystem::path const& relative_path, ZipEntryOptions const& options);

}
