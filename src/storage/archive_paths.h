#pragma once

// Paths crossing between archives and the file system: entry names (GBK or
// UTF-8, either slash, possibly trying to leave the extraction folder) and
// sorted relative listings of folders. Relative texts use "/".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/conflict_records.h"
#include "model/mod_answers.h"

namespace korvel::storage {

std::string decode_archive_path(std::string_view raw_name);

// A relative path that stays below the extraction folder, or none. Roots,
// drive letters ("C:"), UNC and device prefixes ("//srv", "\\?\") and ".."
// are refused on every platform, since archives are made on Windows too.
std::optional<std::filesystem::path> sanitize_archive_entry_path(std::string_view entry_name);

Result<std::vector<std::string>> list_relative_entries_sorted(std::filesystem::path const& root);
Result<std::vector<std::string>> list_relative_files_sorted(std::filesystem::path const& root);

// One mod of a game's analysis: the files of a folder mod (sorted relative
// texts), or the mod's own name for a file mod.
Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod);

// Removes everything inside the folder and keeps the folder; a missing folder
// is a success.
Result<void> clear_dir_contents(std::filesystem::path const& folder);

}
