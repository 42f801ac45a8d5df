#pragma once

// Entry names of archives as paths of the file system: GBK or UTF-8, either
// slash, possibly trying to leave the extraction folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::archive {

// The name as UTF-8 text with "/" between its parts.
std::string decode_archive_path(std::string_view raw_name);

// A relative path that stays below the extraction folder, or none. Roots,
// drive letters ("C:"), UNC and device prefixes ("//srv", "\\?\") and ".."
// are refused on every platform, since archives are made on Windows too.
std::optional<std::filesystem::path> sanitize_archive_entry_path(std::string_view entry_name);

}
