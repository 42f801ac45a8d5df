/*
 * Turns a game's name keys and an executable hint into an install, asking Steam first and Epic's
 * manifests when Steam gives nothing. Candidate roots are narrowed to libraries that exist, each
 * library's app manifests then name install folders, and find_game_executable decides whether such
 * a folder counts, so a name match alone is no answer. Folder lists pass through PathList, which
 * keeps the order of insertion; the order of the add calls therefore settles which copy of a game
 * wins. Nothing is held between calls: a search reads the disk afresh.
 */
#include "games/detection.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/name_keys.h"
#include "games/path_lookup.h"
#include "games/steam_files.h"
#include "base/text/ascii.h"
#include "platform/folders.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// Counted from 1 for the folder the walk starts in: a/b/c/d/e/game.exe is read at level 6 and can
// be found, a/b/c/d/e/f/game.exe cannot.
constexpr int kExecutableWalkDepth = 6;

// A list of folders with one entry per real path: ~/.steam/steam is usually a
// link to ~/.local/share/Steam, and one library must not be scanned twice.
class PathList {
public:
    // Compares by resolved path but stores the path as given, so callers see the spelling that was
    // added first.
    void add(fs::path const& path)
    {
        std::error_code error;
        // weakly_canonical resolves links in the part that exists and accepts a missing tail, so
        // candidates can be added before their existence is checked. When it fails, the lexical
        // form still catches plain repeats.
        fs::path key = fs::weakly_canonical(path, error);
        if (error)
            key = path.lexically_normal();
        if (std::ranges::find(m_keys, key) != m_keys.end())
            return;
        m_keys.push_back(key);
        m_paths.push_back(path);
    }
    std::vector<fs::path> const& paths() const { return m_paths; }

private:
    std::vector<fs::path> m_keys;
    std::vector<fs::path> m_paths;
};

// An empty HOME counts as unset; it would otherwise give relative roots such as
// .local/share/Steam, looked up in the current folder.
std::optional<fs::path> home(storage::StorageContext const& context)
{
    auto value = context.env("HOME");
    if (!value || value->empty())
        return std::nullopt;
    return fs::path(*value);
}

// Linux file names may hold any bytes, so the name is checked as UTF-8 first; one that is not
// valid text does not match.
bool file_name_matches(fs::path const& path, std::string_view name)
{
    auto text = path.filename().string();
    return is_valid_utf8(text) && ascii_iequals(text, name);
}

// Goes into a folder as soon as it is met, so a file deep in an earlier folder beats one that
// comes later in this listing. A subfolder that cannot be listed yields none, and the walk goes on
// with its siblings.
std::optional<fs::path> walk_for_file(fs::path const& folder, std::string_view name, int level)
{
    if (level > kExecutableWalkDepth)
        return std::nullopt;
    auto entries = list_folder(folder);
    if (!entries)
        return std::nullopt;
    for (auto const& entry : *entries) {
        std::error_code error;
        // symlink_status describes the link itself, so linked files and linked folders are both
        // passed over. This also keeps a link to a parent folder from sending the walk round in
        // circles.
        auto status = entry.symlink_status(error);
        if (error)
            continue;
        if (fs::is_regular_file(status) && file_name_matches(entry.path(), name))
            return entry.path();
        if (fs::is_directory(status)) {
            if (auto found = walk_for_file(entry.path(), name, level + 1))
                return found;
        }
    }
    return std::nullopt;
}

bool is_digits(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> listed_library_folders(fs::path const& steamapps)
{
    std::vector<fs::path> folders;
    auto text = read_text_file(steamapps / "libraryfolders.vdf");
    if (!text || !is_valid_utf8(*text))
        return folders;
    for (auto line : text_lines(*text)) {
        auto tokens = quoted_tokens(line);
        // Two layouts are read: a "path" key, and a number followed directly by the folder. Number
        // keys with another kind of value, such as an app id followed by a size, get through here
        // and fall at the absolute-path test below.
        if (tokens.size() < 2 || !(ascii_iequals(tokens[0], "path") || is_digits(tokens[0])))
            continue;
        fs::path folder(unescape_vdf_backslashes(tokens[1]));
        // A Windows text such as "D:\SteamLibrary" names nothing here.
        if (folder.is_absolute() && platform::is_directory_path(folder))
            folders.push_back(folder);
    }
    return folders;
}

// The app id and library stay empty when steam_app_for_install finds nothing; the install is still
// reported, because its executable was found.
std::optional<DetectedInstall> steam_answer(fs::path const& executable, fs::path const& install_dir)
{
    DetectedInstall found {executable, install_dir, "Steam", std::nullopt, std::nullopt};
    if (auto app = steam_app_for_install(install_dir)) {
        found.steam_app_id = app->app_id;
        found.steam_library = app->library;
    }
    return found;
}

// Three rounds, from the strongest evidence to the weakest: installs whose manifest name or folder
// matches a key, then the library's remaining installs, then folders under common named like a
// key, which need no manifest. Each round asks for the executable, so with the hint Game.exe an
// install under another title that holds Game.exe is still found in the second round.
std::optional<DetectedInstall> scan_steam_library(
    fs::path const& library, std::vector<std::string> const& keys, std::string_view hint)
{
    fs::path steamapps = library / "steamapps";
    fs::path common = steamapps / "common";
    auto entries = list_folder(steamapps);
    if (!entries)
        return std::nullopt;
    std::vector<fs::path> other_installs;
    for (auto const& entry : *entries) {
        auto file_name = entry.path().filename().string();
        if (!is_valid_utf8(file_name) || !is_manifest_file_name(file_name))
            continue;
        auto text = read_text_file(entry.path());
        if (!text || !is_valid_utf8(*text))
            continue;
        auto name = find_vdf_value(*text, "name").value_or("");
        auto folder = find_vdf_value(*text, "installdir").value_or("");
        fs::path install = join_case_insensitive(common, relative_components(folder));
        // A manifest without an installdir is searched from common itself, through the installs
        // lying there.
        if (folder.empty())
            install = common;
        if (name_matches_keys(name, keys) || name_matches_keys(folder, keys)) {
            if (auto executable = find_game_executable(install, hint))
                return steam_answer(*executable, install);
            // Searched in vain already, so it is kept out of the second round.
            continue;
        }
        other_installs.push_back(install);
    }
    for (auto const& install : other_installs) {
        if (auto executable = find_game_executable(install, hint))
            return steam_answer(*executable, install);
    }
    for (auto const& key : keys) {
        fs::path install = join_case_insensitive(common, {key});
        if (auto executable = find_game_executable(install, hint))
            return steam_answer(*executable, install);
    }
    return std::nullopt;
}

// Trimming serves the blank test alone; the text comes back as written, with any spaces at its
// ends.
std::optional<std::string> non_blank_string(nlohmann::json const& item, char const* key)
{
    auto it = item.find(key);
    if (it == item.end() || !it->is_string())
        return std::nullopt;
    auto text = it->get<std::string>();
    if (trim_text(text).empty())
        return std::nullopt;
    return text;
}

// Unlistable is kept apart from NotFound because detect_game_libraries ends its search on the
// first and tries the next folder after the second.
enum class EpicScan { Found,
    NotFound,
    Unlistable };

// `found` is written just before Found is returned and left alone otherwise. A manifest that
// cannot be read, parsed or matched does not end the scan.
EpicScan scan_epic_folder(fs::path const& folder, std::vector<std::string> const& keys, std::string_view hint,
    std::optional<DetectedInstall>& found)
{
    auto entries = list_folder(folder);
    if (!entries)
        return EpicScan::Unlistable;
    for (auto const& entry : *entries) {
        auto extension = entry.path().extension().string();
        if (!ascii_iequals(extension, ".item"))
            continue;
        auto text = read_text_file(entry.path());
        if (!text || !is_valid_utf8(*text))
            continue;
        auto parsed = json::parse(*text, json::ByteOrderMarks::Skip);
        if (!parsed || !parsed->is_object())
            continue;
        auto& item = *parsed;
        auto display = item.contains("DisplayName") && item["DisplayName"].is_string()
            ? item["DisplayName"].get<std::string>()
            : std::string();
        if (!name_matches_keys(display, keys))
            continue;
        auto location = non_blank_string(item, "InstallLocation");
        if (!location)
            continue;
        fs::path install(*location);
        // The manifest's own executable is tried before the hint, so the answer may be another
        // file than the one the user named. The hint takes over when this entry is blank or no
        // regular file lies there.
        if (auto launch = non_blank_string(item, "LaunchExecutable")) {
            fs::path executable = join_case_insensitive(install, relative_components(*launch));
            if (is_regular_file_path(executable)) {
                found = DetectedInstall {executable, install, "Epic", std::nullopt, std::nullopt};
                return EpicScan::Found;
            }
        }
        if (auto executable = find_game_executable(install, hint)) {
            found = DetectedInstall {*executable, install, "Epic", std::nullopt, std::nullopt};
            return EpicScan::Found;
        }
    }
    return EpicScan::NotFound;
}

}

// With the hint bin/Game.exe the tries are bin/Game.exe, then Game.exe directly in the folder,
// then a walk for that file name, so the exact place wins over a namesake elsewhere in the tree. A
// hint that yields no components gives none.
std::optional<fs::path> find_game_executable(fs::path const& folder, std::string_view hint)
{
    if (!platform::is_directory_path(folder))
        return std::nullopt;
    auto components = relative_components(hint);
    if (components.empty() || !is_valid_utf8(components.back()))
        return std::nullopt;
    std::string const& file_name = components.back();
    if (auto whole = lookup_case_insensitive(folder, components); whole && is_regular_file_path(*whole))
        return whole;
    if (auto direct = lookup_case_insensitive(folder, {file_name}); direct && is_regular_file_path(*direct))
        return direct;
    return walk_for_file(folder, file_name, 1);
}

// The candidates are not checked for existence here; steam_libraries does that.
std::vector<fs::path> steam_root_candidates(storage::StorageContext const& context)
{
    PathList roots;
    auto profile = home(context);
    if (profile) {
        roots.add(*profile / ".local/share/Steam");
        roots.add(*profile / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
        roots.add(*profile / ".var/app/com.valvesoftware.Steam/data/Steam");
        roots.add(*profile / "snap/steam/common/.local/share/Steam");
    }
    auto const drives = context.machine.volumes->drives();
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        auto drive = drives.find(letter);
        if (drive == drives.end())
            continue;
        roots.add(drive->second / "SteamLibrary");
        roots.add(drive->second / "SteamGames");
    }
    for (auto name : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (auto value = context.env(name); value && !value->empty())
            roots.add(fs::path(*value) / "Steam");
    }
    // Added last: when this link leads to a root listed above, PathList drops it and the direct
    // path is the one reported.
    if (profile)
        roots.add(*profile / ".steam" / "steam");
    return roots.paths();
}

// Each root comes before the libraries its libraryfolders.vdf lists, and a library named twice
// keeps its first place. Roots and extras alike need a steamapps folder, since scan_steam_library
// reads the manifests from there.
std::vector<fs::path> steam_libraries(storage::StorageContext const& context)
{
    PathList libraries;
    for (auto const& root : steam_root_candidates(context)) {
        fs::path steamapps = root / "steamapps";
        if (!platform::is_directory_path(steamapps))
            continue;
        libraries.add(root);
        for (auto const& extra : listed_library_folders(steamapps)) {
            if (platform::is_directory_path(extra / "steamapps"))
                libraries.add(extra);
        }
    }
    return libraries.paths();
}

// The variable and the C drive may lead to the same folder; PathList merges them, so its manifests
// are read once.
std::vector<fs::path> epic_manifest_dirs(storage::StorageContext const& context)
{
    PathList folders;
    if (auto data = context.env("ProgramData"); data && !data->empty())
        folders.add(fs::path(*data) / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests");
    auto const drives = context.machine.volumes->drives();
    if (auto drive = drives.find('C'); drive != drives.end())
        folders.add(drive->second / "ProgramData" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests");
    std::vector<fs::path> existing;
    for (auto const& folder : folders.paths()) {
        if (platform::is_directory_path(folder))
            existing.push_back(folder);
    }
    return existing;
}

std::optional<DetectedInstall> detect_game_libraries(
    storage::StorageContext const& context, std::vector<std::string> const& name_keys, std::string_view hint)
{
    for (auto const& library : steam_libraries(context)) {
        if (auto found = scan_steam_library(library, name_keys, hint))
            return found;
    }
    for (auto const& folder : epic_manifest_dirs(context)) {
        std::optional<DetectedInstall> found;
        switch (scan_epic_folder(folder, name_keys, hint, found)) {
        case EpicScan::Found:
            return found;
        case EpicScan::Unlistable:
            return std::nullopt;
        case EpicScan::NotFound:
            break;
        }
    }
    return std::nullopt;
}

}
