/*
 * Answers a folder request with a JSON listing confined to a set of root folders. chooser_request
 * reads the request from JSON; list_for_chooser resolves the roots and own folders, checks the
 * wanted folder against them, then reads, sorts and writes out its entries. mounted_volumes turns
 * a mounts table into paths that can serve as roots. The confinement compares path components, so
 * it holds only between resolved paths, which is why resolving comes first.
 */
#include "shell/host/served_chooser.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text/ascii.h"

namespace korvel::shell {

namespace fs = std::filesystem;

namespace {

bool inside(fs::path const& path, fs::path const& folder)
{
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The folder as the system has it, or none when a part of it is missing.
std::optional<fs::path> real_path(fs::path const& path)
{
    std::error_code error;
    auto real = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return real;
}

bool wanted_file(std::string const& name, std::vector<std::string> const& extensions)
{
    if (extensions.empty() || std::ranges::find(extensions, "*") != extensions.end())
        return true;
    // Only the text after the last dot counts, so "a.tar.gz" matches "gz" but not "tar.gz". A dot
    // at the very start marks a hidden name, not an extension.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    auto const extension = std::string_view(name).substr(dot + 1);
    return std::ranges::any_of(extensions, [&](std::string const& wanted) { return ascii_iequals(wanted, extension); });
}

}

std::vector<fs::path> mounted_volumes(std::string_view mounts)
{
    std::vector<fs::path> volumes;
    std::istringstream lines {std::string(mounts)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string point;
        if (!(fields >> device >> point))
            continue;
        // The table writes a space in a name as \040.
        std::string name;
        for (std::string::size_type at = 0; at < point.size();) {
            // compare clamps to the end of the text, so a backslash among the last characters is
            // no problem. "My\040Disk" becomes "My Disk".
            if (point.compare(at, 4, "\\040") == 0) {
                name.push_back(' ');
                at += 4;
            } else {
                name.push_back(point[at++]);
            }
        }
        fs::path mount(name);
        for (auto const* base : {"/media", "/run/media", "/mnt"}) {
            // inside is also true for the base folder itself, hence the separate test that keeps
            // /mnt from counting as a volume.
            if (mount != fs::path(base) && inside(mount, base) && std::ranges::find(volumes, mount) == volumes.end())
                volumes.push_back(mount);
        }
    }
    return volumes;
}

// Never reports an error: a body that is no object gives the default request, and a field of the
// wrong type counts as absent, so a "directory" of "yes" still lists files.
ChooserRequest chooser_request(nlohmann::json const& body)
{
    ChooserRequest request;
    if (!body.is_object())
        return request;
    if (auto it = body.find("path"); it != body.end() && it->is_string() && !it->get<std::string>().empty())
        request.path = it->get<std::string>();
    if (auto it = body.find("directory"); it != body.end() && it->is_boolean())
        request.directory = it->get<bool>();
    if (auto it = body.find("extensions"); it != body.end() && it->is_array()) {
        for (auto const& extension : *it) {
            if (extension.is_string())
                request.extensions.push_back(extension.get<std::string>());
        }
    }
    return request;
}

Result<nlohmann::json> list_for_chooser(ChooserRequest const& request, ChooserPlaces const& places)
{
    std::vector<fs::path> roots;
    for (auto const& root : places.roots) {
        // Roots that do not exist are dropped, and two that resolve to the same folder are merged.
        // The order matters, as the first one left is the default folder.
        if (auto real = real_path(root); real && std::ranges::find(roots, *real) == roots.end())
            roots.push_back(*real);
    }
    std::vector<fs::path> own;
    for (auto const& folder : places.own) {
        if (auto real = real_path(folder))
            own.push_back(*real);
    }
    if (roots.empty())
        return fail_text("没有可以浏览的文件夹。");
    fs::path wanted = request.path ? fs::path(*request.path) : roots.front();
    if (!wanted.is_absolute())
        return fail("请输入完整的文件夹路径：{}", wanted.string());
    wanted = wanted.lexically_normal();
    // Normalising keeps a trailing slash, which shows as an empty file name. It is cut here,
    // /home/a/ becoming /home/a, or the comparison with the real path would fail for the same
    // folder.
    if (!wanted.has_filename() && wanted != wanted.root_path())
        wanted = wanted.parent_path();
    // A folder reached through a link is not listed: the path must be the folder itself.
    auto real = real_path(wanted);
    if (!real)
        return fail("文件夹不存在：{}", wanted.string());
    // canonical resolves links in every component, so this catches a link anywhere along the path.
    if (*real != wanted)
        return fail("不能通过链接打开文件夹：{}", wanted.string());
    auto root = std::ranges::find_if(roots, [&](fs::path const& candidate) { return inside(wanted, candidate); });
    if (root == roots.end() || std::ranges::any_of(own, [&](fs::path const& folder) { return inside(wanted, folder); }))
        return fail("该位置不在可选择的范围内：{}", wanted.string());
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(wanted, error)) || error)
        return fail("不是文件夹：{}", wanted.string());

    struct Entry {
        std::string name;
        bool directory;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(wanted, error);
    if (error)
        return fail("无法打开文件夹：{}", wanted.string());
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return fail("无法打开文件夹：{}", wanted.string());
        auto name = it->path().filename().string();
        if (name.starts_with('.'))
            continue;
        std::error_code kind_error;
        // symlink_status does not follow links, so a link is neither directory nor regular file
        // below and drops out.
        auto status = it->symlink_status(kind_error);
        if (kind_error)
            continue;
        if (status.type() == fs::file_type::directory) {
            // Equality is enough: wanted already lies outside every own folder, so only such a
            // folder itself can turn up among the entries.
            if (std::ranges::none_of(own, [&](fs::path const& folder) { return it->path() == folder; }))
                entries.push_back({name, true});
        } else if (status.type() == fs::file_type::regular && !request.directory && wanted_file(name, request.extensions)) {
            entries.push_back({name, false});
        }
    }
    // Names compare byte by byte, so "Zoo" comes before "apple".
    std::ranges::sort(entries, [](Entry const& a, Entry const& b) {
        if (a.directory != b.directory)
            return a.directory;
        return a.name < b.name;
    });

    nlohmann::json answer = nlohmann::json::object();
    answer["path"] = wanted.string();
    bool at_root = std::ranges::find(roots, wanted) != roots.end();
    // The folder above a root may lie outside what can be listed, so no way up is offered there.
    answer["parent"] = at_root ? nlohmann::json(nullptr) : nlohmann::json(wanted.parent_path().string());
    answer["entries"] = nlohmann::json::array();
    // Each path is the resolved folder plus a name, so a folder's path can be sent back as the
    // next request.
    for (auto const& entry : entries)
        answer["entries"].push_back({{"name", entry.name}, {"path", (wanted / entry.name).string()}, {"directory", entry.directory}});
    answer["roots"] = nlohmann::json::array();
    for (auto const& folder : roots)
        answer["roots"].push_back(folder.string());
    return answer;
}

}
