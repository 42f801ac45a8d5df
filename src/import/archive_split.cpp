/*
 * Splits a tree, given as path lists, into the paths of its mod units. Rule patterns are
 * normalized and parsed, the paths are cut into parts, and a descent through lone wrapper folders
 * settles which level counts as the root. Entries that hit a pattern are marked. The marked
 * entries themselves become the units when two or more sit right below the root; otherwise the
 * folders around the deeper ones do. An empty answer means no split and is not an error.
 */
#include "import/archive_split.h"

#include <algorithm>
#include <set>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "games/import_rules.h"
#include "import/file_classes.h"
#include "base/text/path_text.h"
#include "platform/folders.h"

namespace korvel::import {

namespace {

using Parts = std::vector<std::string>;

constexpr int kMaxDescent = 8;

// Empty, "." and ".." pieces are dropped, not resolved: "a\\.\\b/" gives a, b and "a/../b" gives
// a, b too.
Parts parts_of(std::string_view path)
{
    std::string text = trim_text(path);
    std::ranges::replace(text, '\\', '/');
    Parts parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        std::string piece = trim_text(
            std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (!piece.empty() && piece != "." && piece != "..")
            parts.push_back(std::move(piece));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Paths without parts are left out, so callers may use back() on every entry.
std::vector<Parts> parts_list(std::vector<std::string> const& paths)
{
    std::vector<Parts> list;
    for (auto const& path : paths) {
        auto parts = parts_of(path);
        if (!parts.empty())
            list.push_back(std::move(parts));
    }
    return list;
}

std::string joined(Parts const& parts, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : "/") + parts[i];
    return text;
}

std::string joined(Parts const& parts)
{
    return joined(parts, parts.size());
}

// Compares whole parts, so "ab/c" does not begin with "a".
bool begins_with(Parts const& path, Parts const& prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The path must have at least one part.
Parts parent_of(Parts const& path)
{
    return Parts(path.begin(), path.end() - 1);
}

// Steps down while the level has exactly one folder not starting with '.' and no file of its own
// besides support files. With the folders Pack, Pack/A and Pack/B the first step enters Pack, and
// the two children there end the descent. Children are taken from `dirs` alone, not from the
// folders inside file paths.
Parts split_root(std::vector<Parts> const& dirs, std::vector<Parts> const& files)
{
    Parts root;
    for (int step = 0; step < kMaxDescent; ++step) {
        std::vector<std::string> children;
        for (auto const& dir : dirs) {
            if (dir.size() <= root.size() || !begins_with(dir, root))
                continue;
            auto const& child = dir[root.size()];
            if (!child.starts_with('.') && std::ranges::find(children, child) == children.end())
                children.push_back(child);
        }
        bool real_file_here = std::ranges::any_of(files, [&](Parts const& file) {
            return file.size() == root.size() + 1 && begins_with(file, root) && !is_support_file(file.back());
        });
        if (real_file_here || children.size() != 1)
            break;
        root.push_back(children.front());
    }
    return root;
}

void sort_unique(std::vector<Parts>& list)
{
    std::ranges::stable_sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}

// "*.PAK" and ".pak" both become the extension ".pak"; "mods" becomes a name. Blank text, "." and
// "*." give no pattern, since a bare dot would name no extension.
std::optional<ArchivePattern> parse_archive_pattern(std::string_view text)
{
    std::string pattern = ascii_lower(trim_text(text));
    if (pattern.empty())
        return std::nullopt;
    if (pattern.size() == 1)
        return pattern == "." ? std::nullopt : std::optional(ArchivePattern {ArchivePattern::Kind::Name, pattern});
    if (pattern.starts_with("*.")) {
        if (pattern == "*.")
            return std::nullopt;
        return ArchivePattern {ArchivePattern::Kind::Extension, pattern.substr(1)};
    }
    if (pattern.starts_with('.'))
        return ArchivePattern {ArchivePattern::Kind::Extension, pattern};
    return ArchivePattern {ArchivePattern::Kind::Name, pattern};
}

std::vector<std::string> prepare_patterns(std::vector<model::ImportSingleModArchiveRule> const& rules)
{
    std::vector<std::string> patterns;
    for (auto const& rule : rules) {
        auto pattern = games::normalize_rel_path_no_dot(rule.pattern);
        if (!pattern.empty())
            patterns.push_back(std::move(pattern));
    }
    return patterns;
}

std::vector<std::string> apply_import_rules(
    std::vector<std::string> const& dir_paths, std::vector<std::string> const& file_paths, std::vector<std::string> const& texts)
{
    std::vector<ArchivePattern> patterns;
    for (auto const& text : texts) {
        if (auto pattern = parse_archive_pattern(text))
            patterns.push_back(std::move(*pattern));
    }
    if (patterns.empty())
        return {};
    // A name must equal the whole part, ignoring ASCII case; it is no prefix or wildcard match.
    auto is_name_pattern = [&](std::string const& part) {
        std::string lower = ascii_lower(part);
        return std::ranges::any_of(patterns, [&](ArchivePattern const& p) {
            return p.kind == ArchivePattern::Kind::Name && p.text == lower;
        });
    };
    auto dirs = parts_list(dir_paths);
    auto files = parts_list(file_paths);
    Parts root = split_root(dirs, files);
    std::string root_text = joined(root);

    std::vector<Parts> marked;
    // Holds the joined paths already marked, so a path listed twice cannot count as two units.
    std::set<std::string> taken;
    for (auto const& dir : dirs) {
        if (is_name_pattern(dir.back()) && taken.insert(joined(dir)).second)
            marked.push_back(dir);
    }
    // Folders are marked by name patterns only, files by extension patterns only.
    for (auto const& file : files) {
        std::string lower = ascii_lower(file.back());
        bool hit = std::ranges::any_of(patterns, [&](ArchivePattern const& p) {
            return p.kind == ArchivePattern::Kind::Extension && lower.ends_with(p.text);
        });
        if (hit && taken.insert(joined(file)).second)
            marked.push_back(file);
    }
    if (marked.empty())
        return {};

    std::vector<Parts> root_level;
    for (auto const& entry : marked) {
        // Dropping the last part gives the parent; for a top-level entry that is "", which equals
        // the text of an empty root.
        if (joined(entry, entry.size() - 1) == root_text)
            root_level.push_back(entry);
    }
    std::vector<std::string> answer;
    if (root_level.size() >= 2) {
        sort_unique(root_level);
        // When every root-level hit is a named folder, they are the parts of one mod side by side:
        // with the patterns "data" and "natives", a root holding both is not split. One extension
        // hit among them makes each entry a unit, and deeper marks are then ignored.
        if (std::ranges::all_of(root_level, [&](Parts const& entry) { return is_name_pattern(entry.back()); }))
            return {};
        for (auto const& entry : root_level)
            answer.push_back(joined(entry));
        return answer;
    }

    // With the root Pack, the marks Pack/A/data and Pack/B/data give the parents Pack/A and
    // Pack/B, which become two units. A single distinct parent splits nothing.
    std::set<std::string> parents;
    for (auto const& entry : marked) {
        auto parent = joined(entry, entry.size() - 1);
        if (parent != root_text)
            parents.insert(parent);
    }
    if (parents.size() < 2)
        return {};
    std::vector<Parts> units;
    for (auto const& entry : marked) {
        if (parents.contains(joined(entry, entry.size() - 1)))
            units.push_back(parent_of(entry));
    }
    // Sorting puts a folder before everything below it, so the one pass that follows keeps the
    // outermost units and drops nested ones. That can leave a single unit: A and A/x become just
    // A.
    sort_unique(units);
    std::vector<Parts> kept;
    for (auto const& unit : units) {
        if (std::ranges::none_of(kept, [&](Parts const& earlier) { return begins_with(unit, earlier); }))
            kept.push_back(unit);
    }
    for (auto const& unit : kept)
        answer.push_back(joined(unit));
    return answer;
}

Result<std::vector<std::string>> split_source_by_rules(
    std::filesystem::path const& source, std::vector<model::ImportSingleModArchiveRule> const& rules)
{
    // A source that is not a folder gives an empty list, while a failed listing fails the call.
    if (!platform::is_directory_path(source))
        return std::vector<std::string>();
    auto dirs = TRY(platform::list_relative_entries_sorted(source));
    auto files = TRY(platform::list_relative_files_sorted(source));
    return apply_import_rules(dirs, files, prepare_patterns(rules));
}

SingleModArchiveRuleCheck evaluate_single_mod_archive_rules(std::vector<std::string> const& dirs,
    std::vector<std::string> const& files, std::vector<model::ImportSingleModArchiveRule> const& rules)
{
    auto units = apply_import_rules(dirs, files, prepare_patterns(rules));
    // A lone unit left after nesting is removed counts as no match, and is reported with a count
    // of 0.
    if (units.size() >= 2)
        return {static_cast<std::uint32_t>(units.size()), true, "single_mod_archive_rule"};
    return {0, false, "single_mod_archive_rule_no_match"};
}

}
