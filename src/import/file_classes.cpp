/*
 * Sorts files and folders into classes by comparing lower-cased names, stems and extensions with
 * fixed tables, and by looking at the disk where a name is not enough. The name tests are pure;
 * the path tests build on them and add a question about the file type or a bounded search of a
 * folder. The widest one, the search for several mod units, first counts folders by name and only
 * then looks inside them. Failed status queries are taken as a no, and the code keeps no mutable
 * state.
 */
#include "import/file_classes.h"

#include <array>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

// Compares exactly, so callers lower-case the value first and table entries must be written in
// lower case. The array size must equal the number of entries: a larger one would pad the table
// with empty texts, and an empty extension would then match.
template <std::size_t N>
bool one_of(std::string_view value, std::array<std::string_view, N> const& list)
{
    for (auto item : list) {
        if (item == value)
            return true;
    }
    return false;
}

constexpr std::array<std::string_view, 6> kImageExtensions {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
constexpr std::array<std::string_view, 9> kTextExtensions {"md", "txt", "ini", "cfg", "xml", "yml", "json", "toml",
    "yaml"};

constexpr std::array<std::string_view, 28> kKnownContentFolders {"src", "obj", "bin", "map", "gfx", "gui", "mods",
    "code", "sound", "music", "common", "config", "events", "bepinex", "plugins", "content", "locales", "archive",
    "configs", "history", "missions", "resources", "decisions", "interface", "assemblies", "localisation",
    "localization", "gameresources"};

constexpr std::array<std::string_view, 3> kSupportNames {"thumbs.db", ".ds_store", "desktop.ini"};
constexpr std::array<std::string_view, 8> kSupportStems {"readme", "read me", "license", "licence", "说明", "教程",
    "使用说明", "安装说明"};
constexpr std::array<std::string_view, 11> kSupportExtensions {"md", "txt", "nfo", "url", "log", "jpg", "jpeg", "png",
    "bmp", "gif", "webp"};

// These must equal the whole stem, the prefixes may be followed by more, and the words may stand
// anywhere: "info.txt" matches, "information.txt" does not, "install_notes.txt" does.
constexpr std::array<std::string_view, 14> kReadmeStems {"desc", "info", "guide", "readme", "manual", "read me",
    "install", "changes", "license", "licence", "changelog", "description", "instructions", "installation"};
constexpr std::array<std::string_view, 5> kReadmePrefixes {"readme", "description", "install", "changelog",
    "license"};
constexpr std::array<std::string_view, 4> kReadmeWords {"说明", "使用说明", "安装说明", "教程"};

// Not the same set as kKnownContentFolders: "data" is an anchor but still counts as a plain folder
// in detect_mod_units, while "src" is known content and no anchor.
constexpr std::array<std::string_view, 36> kAnchorFolders {"r6", "bin", "map", "gfx", "gui", "pak", "mods", "paks",
    "data", "game", "sound", "music", "common", "config", "events", "engine", "bepinex", "plugins", "content",
    "locales", "archive", "configs", "history", "natives", "red4ext", "missions", "nativepc", "override", "resources",
    "decisions", "interface", "assemblies", "shaderfixes", "localisation", "localization", "gameresources"};
constexpr std::array<std::string_view, 9> kAnchorFiles {"dxgi.dll", "winhttp.dll", "dinput8.dll", "version.dll",
    "opengl32.dll", "bepinex.cfg", "descriptor.mod", "steam_appid.txt", "doorstop_config.ini"};
constexpr std::array<std::string_view, 6> kAnchorExtensions {"dll", "jar", "pak", "cfg", "ini", "mod"};

constexpr std::array<std::string_view, 4> kManifestNames {"mod.json", "info.json", "package.json", "manifest.json"};
constexpr std::array<std::string_view, 3> kLoaderFolders {"bepinex", "plugins", "mods"};
constexpr std::array<std::string_view, 3> kUnitExtensions {"dll", "jar", "pak"};

constexpr int kManifestSearchDepth = 4;

bool is_file_not_folder(fs::path const& path)
{
    std::error_code error;
    auto status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// The last component as text; empty when there is none.
std::string last_component(fs::path const& path)
{
    // A path ending in a slash has an empty filename(): for "a/mods/" the parent path "a/mods"
    // supplies "mods".
    fs::path name = path.filename();
    if (name.empty())
        name = path.parent_path().filename();
    return name.string();
}

std::string extension_of(fs::path const& path)
{
    return file_extension_text(path.filename().string());
}

bool folder_holds_manifest(fs::path const& folder)
{
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return false;
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return false;
        // A file directly in the folder is one level deep.
        if (it.depth() + 1 > kManifestSearchDepth) {
            it.disable_recursion_pending();
            continue;
        }
        // Entries with depth() 3 are on level four and are looked at but not entered:
        // "a/b/c/mod.json" below the folder is found, "a/b/c/d/mod.json" is not.
        if (it.depth() + 1 == kManifestSearchDepth)
            it.disable_recursion_pending();
        std::error_code kind_error;
        // is_regular_file() follows links, so the second test is what keeps a linked manifest from
        // counting.
        if (it->is_regular_file(kind_error) && !it->is_symlink(kind_error)
            && one_of(ascii_lower(it->path().filename().string()), kManifestNames))
            return true;
    }
    return false;
}

bool folder_has_loader_folder(fs::path const& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return false;
        if (platform::is_directory_path(it->path()) && one_of(ascii_lower(it->path().filename().string()), kLoaderFolders))
            return true;
    }
    return false;
}

// A file counts by its extension alone. A folder with a game-layout name is turned down before its
// contents are searched, so "plugins" is no unit even with a manifest inside.
bool is_mod_unit(fs::path const& path)
{
    if (is_file_not_folder(path)) {
        std::string extension = ascii_lower(extension_of(path));
        return is_archive_extension(extension) || one_of(extension, kUnitExtensions);
    }
    if (!platform::is_directory_path(path) || is_known_content_folder(last_component(path)))
        return false;
    return folder_holds_manifest(path) || folder_has_loader_folder(path);
}

}

bool is_image_extension(std::string_view extension)
{
    return one_of(ascii_lower(extension), kImageExtensions);
}

bool is_text_extension(std::string_view extension)
{
    return one_of(ascii_lower(extension), kTextExtensions);
}

// Counts ASCII letters against all characters that are not white space and wants at least 55
// percent, in whole-number division. "Mod 12" has 3 letters of 5, 60 percent, and passes; 6 of 11
// gives 600 / 11 = 54 and fails. Text without a visible character answers no, which also keeps the
// division from zero.
bool looks_english_text(std::string_view text)
{
    std::size_t letters = 0;
    std::size_t visible = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        char32_t c = next_code_point(text, offset);
        if (is_white_space(c))
            continue;
        ++visible;
        if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
            ++letters;
    }
    return visible != 0 && (100 * letters) / visible >= 55;
}

bool is_readme_file_name(std::string_view name)
{
    std::string stem = file_stem_text(ascii_lower(trim_text(name)));
    if (one_of(stem, kReadmeStems))
        return true;
    for (auto prefix : kReadmePrefixes) {
        if (stem.starts_with(prefix))
            return true;
    }
    for (auto word : kReadmeWords) {
        if (stem.find(word) != std::string::npos)
            return true;
    }
    return false;
}

bool is_readme_text_file(fs::path const& path)
{
    std::string name = path.filename().string();
    return is_text_extension(file_extension_text(name)) && is_readme_file_name(name);
}

Result<std::vector<std::string>> list_relative_readme_files_sorted(fs::path const& root)
{
    auto files = TRY(platform::list_relative_files_sorted(root));
    // The name is tested first, so only matching names cost a disk query. symlink_status reports a
    // link as a link, which drops it, and a failed query yields no regular file either.
    std::erase_if(files, [&](std::string const& relative) {
        std::error_code error;
        return !is_readme_text_file(relative) || !fs::is_regular_file(fs::symlink_status(root / relative, error));
    });
    return files;
}

bool is_support_file(std::string_view name)
{
    std::string lowered = ascii_lower(name);
    if (one_of(lowered, kSupportNames))
        return true;
    // Both separators are cut, so a relative path works like a bare name: "docs\Readme.pdf" is
    // judged by "readme.pdf" and matches through its stem.
    auto slash = lowered.find_last_of("/\\");
    std::string last = slash == std::string::npos ? lowered : lowered.substr(slash + 1);
    return one_of(file_stem_text(last), kSupportStems) || one_of(file_extension_text(last), kSupportExtensions);
}

bool is_known_content_folder(std::string_view name)
{
    return one_of(ascii_lower(name), kKnownContentFolders);
}

bool is_mod_root_marker_dir(fs::path const& entry)
{
    return platform::is_directory_path(entry) && one_of(ascii_lower(entry.filename().string()), kLoaderFolders);
}

bool has_install_anchor_component(std::vector<fs::path> const& paths)
{
    for (auto const& path : paths) {
        if (platform::is_directory_path(path)) {
            if (one_of(ascii_lower(trim_text(last_component(path))), kAnchorFolders))
                return true;
        } else if (is_file_not_folder(path)) {
            if (one_of(ascii_lower(trim_text(path.filename().string())), kAnchorFiles))
                return true;
            if (one_of(ascii_lower(extension_of(path)), kAnchorExtensions))
                return true;
        }
    }
    return false;
}

// The first pass needs only file types and names; the second may search folders and runs only when
// fewer than two plain folders were found. "bin" with "CoolMod" gives one plain folder, so the
// answer then depends on is_mod_unit: a manifest in "CoolMod" and an "extra.dll" beside it make
// two.
bool detect_mod_units(std::vector<fs::path> const& paths)
{
    int plain_folders = 0;
    for (auto const& path : paths) {
        if (platform::is_directory_path(path) && !is_known_content_folder(last_component(path)) && ++plain_folders >= 2)
            return true;
    }
    int units = 0;
    for (auto const& path : paths) {
        if (is_mod_unit(path) && ++units >= 2)
            return true;
    }
    return false;
}

// The first matching test decides, so "info.json" gets 80 although it is JSON, "docs/CHANGELOG.md"
// gets 30, and a name no test knows gets 10.
int metadata_file_priority(std::string_view name_or_path)
{
    auto slash = name_or_path.find_last_of("/\\");
    std::string name = ascii_lower(slash == std::string_view::npos ? name_or_path : name_or_path.substr(slash + 1));
    if (name == "mod.json" || name == "package.json" || name == "manifest.json")
        return 100;
    if (name.starts_with("readme") || name.starts_with("info") || name.starts_with("description"))
        return 80;
    if (name == "changelog.txt" || name == "changelog.md")
        return 30;
    return 10;
}

// Judges by type and name without looking into the folder, unlike is_mod_unit, so a folder needs
// no manifest to pass.
bool is_mod_unit_candidate(fs::path const& path)
{
    static constexpr std::array<std::string_view, 16> kSideFolders {"doc", "docs", "pic", "pics", "image", "images",
        "cover", "covers", "readme", "readmes", "preview", "previews", "picture", "pictures", "screenshot",
        "screenshots"};
    std::error_code error;
    auto status = fs::status(path, error);
    if (error)
        return false;
    std::string name = path.filename().string();
    // A name that is not text cannot be shown or recorded as a mod.
    if (!is_valid_utf8(name))
        return false;
    if (status.type() == fs::file_type::directory) {
        std::string trimmed = trim_text(name);
        return !trimmed.empty() && !is_known_content_folder(trimmed) && !one_of(ascii_lower(trimmed), kSideFolders);
    }
    if (status.type() != fs::file_type::regular || is_blank(name))
        return false;
    std::string extension = ascii_lower(file_extension_text(name));
    return is_archive_extension(extension) || extension == "dll" || extension == "jar" || extension == "pak";
}

}
