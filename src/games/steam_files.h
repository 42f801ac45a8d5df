#pragma once

// Steam's own text files, read only: the quoted tokens of a line of
// libraryfolders.vdf or an appmanifest_<id>.acf, and which app a folder under
// steamapps/common belongs to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::games {

// Lines split at "\n" with one "\r" before it dropped.
std::vector<std::string_view> text_lines(std::string_view text);

// The 2nd, 4th, 6th ... pieces of the line split at '"'.
std::vector<std::string> quoted_tokens(std::string_view line);

// Steam's escaped path text with each doubled backslash made single.
std::string unescape_vdf_backslashes(std::string_view text);

// The second token of the first line whose first token equals the key
// ignoring ASCII case, with doubled backslashes made single.
std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key);

// Whether a line carries both "installdir" and the folder name in quotes.
bool manifest_has_install_folder(std::string_view manifest, std::string_view folder_name);

// The app id of an appmanifest_<id>.acf file name; none for other names.
std::optional<std::string> manifest_app_id(std::string_view file_name);

bool is_manifest_file_name(std::string_view file_name);

// The ids of the appmanifest_<id>.acf files in the steamapps folder that name
// the folder as their install folder, in listing order.
std::vector<std::string> apps_installed_as(std::filesystem::path const& steamapps, std::string_view folder_name);

struct SteamApp {
    std::filesystem::path library;
    std::string app_id;
};

// For <library>/steamapps/common/<folder>: the app whose manifest names the
// folder as its install folder.
std::optional<SteamApp> steam_app_for_install(std::filesystem::path const& install_dir);

}
