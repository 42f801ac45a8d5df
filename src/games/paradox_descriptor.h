#pragma once

// The text format of a Paradox mod's `descriptor.mod` and of the launcher's
// index files (`<name>.mod` in the game's `mod` folder, whose `path=` line
// names the content folder), the naming of index files, and writing, listing
// and finding them. The reader is lenient: a line it does not understand is
// passed over, and the writer keeps it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "games/paradox_games.h"

namespace korvel::games {

struct ParadoxDescriptor {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> supported_version;
    std::optional<std::string> remote_file_id;
    std::vector<std::string> dependencies;

    bool operator==(ParadoxDescriptor const&) const = default;
};

// The first non-empty quoted value that a line assigns to `key`.
std::optional<std::string> descriptor_value(std::string_view text, std::string_view key);
ParadoxDescriptor parse_descriptor_mod(std::string_view text);

// None when the folder has no readable UTF-8 `descriptor.mod`.
std::optional<ParadoxDescriptor> read_descriptor(std::filesystem::path const& content_dir);

// Every line kept, ended by LF, except those that assign `key`.
std::string remove_descriptor_key_lines(std::string_view text, std::string_view key);

std::string paradox_index_file_name(std::string_view folder_name, std::optional<ParadoxDescriptor> const& descriptor);

struct ParadoxEnableResult {
    std::string index_file;
    std::string index_path;
    std::string content_path;
    bool removed_remote_file_id = false;
    std::vector<std::string> missing_dependencies;
};

// Gives the content folder a descriptor when it has none and (re)writes its
// index file. `known_names` are the names of the mods already indexed, for
// the report of missing dependencies. Folder names that would break the
// quoted lines (a double quote, a line break) are refused.
Result<ParadoxEnableResult> write_paradox_mod_index(std::filesystem::path const& index_dir,
    std::string_view source_root, std::string_view folder, std::vector<std::string> const& known_names,
    ParadoxPathForm form);

struct ParadoxIndexEntry {
    std::string file;
    std::string name;
    std::string version;
    std::string content_path;
    bool path_ok = false;
    bool enabled = false;
};

// The names of the entries that have one (not trimmed), in order.
std::vector<std::string> collect_item_names(std::vector<ParadoxIndexEntry> const& entries);

// The index files, sorted by lower-cased name; never fails.
std::vector<ParadoxIndexEntry> list_paradox_index_entries(
    std::filesystem::path const& index_dir, std::vector<std::string> const& enabled_mods, ParadoxPathForm form);

// The first index file (in listing order) whose `path=` leads into the source
// folder and ends in the content folder's name.
std::optional<std::string> find_index_files_for_content(std::filesystem::path const& index_dir,
    std::filesystem::path const& source_root, std::string_view folder, ParadoxPathForm form);

// "mod/<file>", the form in which the launcher lists an index file.
std::string paradox_entry_text(std::string_view index_file);

// A value of `path=` as a path of this machine.
std::filesystem::path index_path_to_local(std::string_view value, ParadoxPathForm form);

}
