#pragma once

// Small file and path helpers the whole back end shares. Error texts are the
// system's own ("No such file or directory (os error 2)"), with no lead text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace korvel::storage {

std::string io_error_to_string(std::error_code const& error);

// The parent as text; none for a root or an empty path; "" for a bare name.
std::optional<std::string> parent_path_string(std::filesystem::path const& path);

// The name less its last extension, and that extension; a name whose only
// dot is its first character has no extension.
std::string file_stem_text(std::string_view name);
std::string file_extension_text(std::string_view name);

// The last component when it is a normal name and valid UTF-8.
std::optional<std::string> file_name_str(std::filesystem::path const& path);
Result<std::string> file_name_string(std::filesystem::path const& path);

// Whether the path is a folder (links followed); false when it cannot be read.
bool is_directory_path(std::filesystem::path const& path);

Result<void> ensure_dir(std::filesystem::path const& path);

// A folder (links followed to decide) goes with everything in it; a link
// itself is removed, never what it points to. A missing path is an error.
Result<void> remove_path(std::filesystem::path const& path);

Result<void> copy_dir_recursive(std::filesystem::path const& source, std::filesystem::path const& target);
Result<std::uint64_t> directory_size_bytes(std::filesystem::path const& path);
std::uint64_t unix_now_secs();

// Trimmed, "\" turned into "/", empty, "." and ".." segments dropped.
std::string normalize_rel_path(std::string_view text);

// Records an absolute folder of an import rule under its path text.
void insert_normalized_path(std::map<std::string, std::filesystem::path>& paths, std::string_view text);

std::vector<std::string> lowercase_path_components(std::filesystem::path const& path);
std::vector<std::filesystem::path> join_relative_paths(
    std::filesystem::path const& base, std::vector<std::string> const& relative_texts);

// Sorted relative texts (with "/") of the folders or the files below a root;
// links are listed as neither and never followed.
Result<std::vector<std::string>> list_relative_entries_sorted(std::filesystem::path const& root);
Result<std::vector<std::string>> list_relative_files_sorted(std::filesystem::path const& root);
// The same for the regular files that are read-me texts (readme.md, docs/README.txt).
Result<std::vector<std::string>> list_relative_readme_files_sorted(std::filesystem::path const& root);

// Removes everything inside the folder and keeps the folder; a missing folder
// is a success.
Result<void> clear_dir_contents(std::filesystem::path const& folder);

bool mod_entry_exists(std::filesystem::path const& mods_dir, std::string const& key);

// Keeps only the sidecar rows whose mod exists as <key> or <key>.disabled.
template <typename RowMap>
void retain_existing_mod_rows(RowMap& rows, std::filesystem::path const& mods_dir)
{
    for (auto it = rows.begin(); it != rows.end();) {
        if (mod_entry_exists(mods_dir, it->first))
            ++it;
        else
            it = rows.erase(it);
    }
}

}
