/*
 * Answers path questions for deployment with two kinds of work: comparing path texts, and asking
 * the disk whether a library path is a regular file. Root matching never touches the disk: both
 * texts are split into components and compared from the front, with the first hit handed on to a
 * search of the later candidates. Owner lookups do touch it, once for the mod and again for each
 * entry of a folder mod. Where there is no answer, the result is an empty optional or the caller's
 * fallback.
 */
#include "deploy/deploy_paths.h"

#include <algorithm>
#include <set>

#include "base/text/unicode.h"
#include "games/import_rules.h"
#include "games/path_lookup.h"
#include "import/install_targets.h"
#include "base/text/path_text.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

// The components of an absolute text: its root (or Windows prefix) first,
// then its names.
std::vector<std::string> components_of(std::string_view text)
{
    // One separator is enough for the split below, whatever the caller's flavour.
    auto slashed = with_separators(text, PathFlavour::Posix);
    std::vector<std::string> parts;
    // The root is a part of its own, so "/a" and "a" never match each other.
    if (slashed.starts_with('/'))
        parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= slashed.size()) {
        auto slash = slashed.find('/', start);
        auto piece = slashed.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Doubled, trailing and "." pieces drop out: "/a//b/./" gives "/", "a", "b". A ".." is
        // kept as written, not resolved.
        if (!piece.empty() && piece != ".")
            parts.push_back(std::move(piece));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

bool contains(std::vector<std::string> const& path, std::vector<std::string> const& root)
{
    // The size check must come first, since std::equal reads as many parts of the path as the root
    // has. Whole parts are compared, so "/games/ab" is not below "/games/a".
    return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

}

Result<std::optional<std::string>> resolve_scan_target_dir(
    model::GameView const& game, model::SidecarModMetadata const& mod, PathFlavour flavour)
{
    auto target = TRY(import::absolute_type_target(mod, flavour));
    if (!target)
        return std::nullopt;
    if (is_absolute_path_text(*target, flavour))
        return with_separators(*target, flavour);
    // A relative target that normalizes to nothing names no folder, so the install root itself is
    // not answered in its place.
    auto relative = normalize_rel_path(*target);
    if (relative.empty())
        return std::nullopt;
    auto root = TRY(import::resolve_install_target_dir(game, mod, flavour));
    if (!root)
        return std::nullopt;
    return join_path_text(*root, relative, flavour);
}

std::optional<fs::path> linked_owner_source_path(
    fs::path const& mods_dir, std::string const& owner_key, model::SidecarInstalledFile const& entry)
{
    return OwnerSources(mods_dir, owner_key).of(entry);
}

// m_one_file is computed from m_owner, so the fields must stay declared in that order.
OwnerSources::OwnerSources(fs::path const& mods_dir, std::string const& owner_key)
    : m_owner(mods_dir / owner_key)
    , m_one_file(games::is_regular_file_path(m_owner))
{
}

std::optional<fs::path> OwnerSources::of(model::SidecarInstalledFile const& entry) const
{
    // The entry is not consulted here, so even one without a source path gets the mod's file.
    if (m_one_file)
        return m_owner;
    if (!entry.source_relative_path)
        return std::nullopt;
    auto relative = normalize_rel_path(*entry.source_relative_path);
    if (relative.empty())
        return std::nullopt;
    fs::path source = m_owner / relative;
    // Looked up on every call, so a source gone from the library gives no path.
    if (games::is_regular_file_path(source))
        return source;
    return std::nullopt;
}

std::pair<std::size_t, std::string> longest_matching_root(std::string_view path, std::span<std::string const> rest,
    std::size_t best_count, std::string best_root, PathFlavour)
{
    auto path_parts = components_of(path);
    for (auto const& candidate : rest) {
        auto parts = components_of(candidate);
        // With ">=" an equally deep later candidate wins: "/g/a/" replaces "/g/a", both three
        // parts, and is returned as spelled.
        if (contains(path_parts, parts) && parts.size() >= best_count) {
            best_count = parts.size();
            best_root = candidate;
        }
    }
    return {best_count, std::move(best_root)};
}

std::string created_dirs_root(
    std::string_view path, std::string_view fallback, std::vector<std::string> const& candidates, PathFlavour flavour)
{
    if (!is_absolute_path_text(path, flavour))
        return std::string(fallback);
    auto path_parts = components_of(path);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto parts = components_of(candidates[i]);
        if (!contains(path_parts, parts))
            continue;
        // Earlier candidates already failed to match, so only later ones remain. For "/g/a/x" with
        // "/g" then "/g/a", the search starts at two parts and ends with "/g/a" at three.
        auto rest = std::span<std::string const>(candidates).subspan(i + 1);
        return longest_matching_root(path, rest, parts.size(), candidates[i], flavour).second;
    }
    return std::string(fallback);
}

std::vector<std::string> rule_target_dirs(model::ImportInstallRules const& rules, PathFlavour flavour)
{
    // The set both sorts and drops repeats, comparing the canonical texts rather than the rules'
    // own spelling.
    std::set<std::string> folders;
    auto take = [&](std::string const& target_dir) {
        auto text = import::canonical_target_text(target_dir, flavour);
        if (!text.empty() && is_absolute_path_text(text, flavour))
            folders.insert(std::move(text));
    };
    for (auto const& rule : rules.folder_rules)
        take(rule.target_dir);
    for (auto const& rule : rules.extension_rules)
        take(rule.target_dir);
    return {folders.begin(), folders.end()};
}

}
