/*
 * Finds which Steam app an install folder belongs to, and reads single values out of Steam's
 * quoted text files. steam_app_for_install checks the shape of the path, then apps_installed_as
 * goes through the steamapps folder and looks for the folder name inside each file named like a
 * manifest. That search and find_vdf_value both read their text line by line through text_lines. A
 * manifest that cannot be read or is not UTF-8 is passed over, so it counts as no match, not as an
 * error.
 */
#include "games/steam_files.h"

#include "base/text/utf8.h"
#include "games/path_lookup.h"
#include "base/text/ascii.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestPrefix = "appmanifest_";
constexpr std::string_view kManifestSuffix = ".acf";

}

// The views point into the given text, which must outlive them. Empty text gives one empty line,
// and text that ends in a newline gives an empty last line.
std::vector<std::string_view> text_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> quoted_tokens(std::string_view line)
{
    std::vector<std::string> tokens;
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        auto quote = line.find('"', start);
        auto piece = line.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        // Odd pieces lie between quotes: "path" "D:" splits into nothing, path, a space, D: and
        // nothing, so pieces 1 and 3 become the tokens.
        if (index % 2 == 1)
            tokens.emplace_back(piece);
        if (quote == std::string_view::npos)
            break;
        start = quote + 1;
        ++index;
    }
    return tokens;
}

std::string unescape_vdf_backslashes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // Skips only the second backslash of a pair, so three in a row come out as two and a
        // single one stays.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
            ++i;
    }
    return out;
}

std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key)
{
    for (auto line : text_lines(text)) {
        auto tokens = quoted_tokens(line);
        if (tokens.size() >= 2 && ascii_iequals(tokens[0], key))
            return unescape_vdf_backslashes(tokens[1]);
    }
    return std::nullopt;
}

bool manifest_has_install_folder(std::string_view manifest, std::string_view folder_name)
{
    std::string quoted_folder;
    quoted_folder.reserve(folder_name.size() + 2);
    // With its quotes the name has to match a whole token: "Foo" is not found in a line that holds
    // "Foo 2".
    quoted_folder.append(1, '"').append(folder_name).append(1, '"');
    for (auto line : text_lines(manifest)) {
        if (line.find("\"installdir\"") != std::string_view::npos && line.find(quoted_folder) != std::string_view::npos)
            return true;
    }
    return false;
}

bool is_manifest_file_name(std::string_view name)
{
    return name.size() >= 12 && name.starts_with(kManifestPrefix) && name.ends_with(kManifestSuffix);
}

std::optional<std::string> manifest_app_id(std::string_view name)
{
    if (!is_manifest_file_name(name))
        return std::nullopt;
    while (name.starts_with(kManifestPrefix))
        name.remove_prefix(kManifestPrefix.size());
    while (name.ends_with(kManifestSuffix))
        name.remove_suffix(kManifestSuffix.size());
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

std::vector<std::string> apps_installed_as(fs::path const& steamapps, std::string_view folder_name)
{
    std::vector<std::string> ids;
    auto entries = list_folder(steamapps);
    if (!entries)
        return ids;
    for (auto const& entry : *entries) {
        auto name = entry.path().filename().string();
        auto id = is_valid_utf8(name) ? manifest_app_id(name) : std::nullopt;
        if (!id)
            continue;
        auto text = read_text_file(entry.path());
        if (text && is_valid_utf8(*text) && manifest_has_install_folder(*text, folder_name))
            ids.push_back(*id);
    }
    return ids;
}

std::optional<SteamApp> steam_app_for_install(fs::path const& install_dir)
{
    fs::path folder = install_dir;
    // A path written with a trailing slash has no file name; its parent is the same folder without
    // the slash.
    if (!folder.has_filename())
        folder = folder.parent_path();
    auto folder_name = folder.filename().string();
    if (folder_name.empty() || !is_valid_utf8(folder_name))
        return std::nullopt;
    fs::path common = folder.parent_path();
    fs::path steamapps = common.parent_path();
    // A relative steamapps/common/Foo is refused as well, since it leaves no library folder to
    // report.
    if (common.filename() != "common" || steamapps.filename() != "steamapps" || !steamapps.has_parent_path())
        return std::nullopt;
    auto ids = apps_installed_as(steamapps, folder_name);
    if (ids.empty())
        return std::nullopt;
    return SteamApp {steamapps.parent_path(), ids.front()};
}

}
