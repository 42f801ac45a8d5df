/*
 * Works out from path texts alone which install rules apply to a source. File paths are normalised
 * once, then folder rules compare their name with path segments and extension rules with file
 * endings. Both fill one map, whose keys decide which matches replace each other and in what order
 * they are answered.
 */
#include "import/rule_matching.h"

#include <map>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "games/import_rules.h"
#include "base/text/path_text.h"
#include "platform/folders.h"

namespace korvel::import {

namespace {

std::vector<std::string> segments_of(std::string const& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

// Every prefix of the path that ends in a segment named like the rule.
template <typename Visit>
void for_each_matching_prefix(std::string const& path, std::string const& name, Visit visit)
{
    // For the name data, mods/Data/x/data gives mods/Data and then mods/Data/x/data: the walk goes
    // on after a match, and a prefix keeps the path's own spelling.
    auto segments = segments_of(path);
    std::string prefix;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        prefix += (k == 0 ? "" : "/") + segments[k];
        if (ascii_iequals(segments[k], name))
            visit(prefix);
    }
}

// The text after the last '.' of the last segment; none for a segment whose
// only dot is its first character.
std::string extension_of(std::string const& path)
{
    // Cutting at the last slash first keeps dots in folder names out: v1.2/readme has no
    // extension, while v1.2/a.tar.gz gives gz.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot + 1));
}

}

std::vector<ImportRuleMatch> match_import_rules(
    std::vector<std::string> const& files, std::vector<std::string> const& dirs, model::ImportInstallRules const& rules)
{
    std::vector<std::string> normalized;
    for (auto const& file : files) {
        auto path = normalize_rel_path(file);
        if (!path.empty())
            normalized.push_back(std::move(path));
    }
    auto const file_count = static_cast<std::uint64_t>(normalized.size());
    std::map<std::string, ImportRuleMatch> matches;

    for (auto const& rule : rules.folder_rules) {
        std::string name = trim_text(rule.folder_name);
        if (name.empty())
            continue;
        std::string target = normalize_rel_path(rule.target_dir);
        std::string path_type = games::normalize_path_type(rule.path_type);
        // The wildcard counts all files wherever they lie, and one folder without files is enough
        // for a match. Its key holds the target, so wildcard rules with different targets both
        // stay.
        if (name == "*") {
            if (!dirs.empty() || file_count > 0)
                matches[fmt::format("folder:*:{}", target)]
                    = {"folder", "*", "*", target, path_type, file_count};
            continue;
        }
        std::map<std::string, std::uint64_t> prefixes;
        for (auto const& dir : dirs) {
            auto path = normalize_rel_path(dir);
            if (path.empty())
                continue;
            // Starting at 0 keeps a matching folder in the answer even when no file lies below it.
            for_each_matching_prefix(path, name, [&](std::string const& prefix) { prefixes.try_emplace(prefix, 0); });
        }
        // A file counts once for each matching prefix: for data, the file data/x/data/f.txt adds
        // one to data and one to data/x/data.
        for (auto const& path : normalized)
            for_each_matching_prefix(path, name, [&](std::string const& prefix) { ++prefixes[prefix]; });
        // The target is not in this key, so two rules that match the same name and prefix leave
        // one entry, the later rule's.
        for (auto const& [prefix, count] : prefixes)
            matches[fmt::format("folder:{}:{}", ascii_lower(name), prefix)]
                = {"folder", name, prefix, target, path_type, count};
    }

    for (auto const& rule : rules.extension_rules) {
        std::string extension = trim_text(rule.extension);
        // Leading dots go, so .pak and pak are the same rule; a text of dots alone becomes empty
        // and is skipped below.
        extension.erase(0, extension.find_first_not_of('.') == std::string::npos ? extension.size() : extension.find_first_not_of('.'));
        extension = ascii_lower(extension);
        if (extension.empty() || file_count == 0)
            continue;
        std::uint64_t count = 0;
        for (auto const& path : normalized) {
            if (ascii_iequals(extension_of(path), extension))
                ++count;
        }
        if (count == 0)
            continue;
        std::string target = normalize_rel_path(rule.target_dir);
        matches[fmt::format("extension:{}:{}", extension, target)] = {"extension", "." + extension, "*." + extension,
            target, games::normalize_path_type(rule.path_type), count};
    }

    std::vector<ImportRuleMatch> answer;
    answer.reserve(matches.size());
    for (auto& [key, match] : matches)
        answer.push_back(std::move(match));
    return answer;
}

}
