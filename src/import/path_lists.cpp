/*
 * Joins split paths back into "/" texts, cleans rule paths, and places plan targets below a base
 * folder. The two plan helpers take their list by value, rewrite it in place and return it, so the
 * first target that fails to resolve ends the call with its error and no partial list.
 */
#include "import/path_lists.h"

#include "import/install_targets.h"
#include "base/text/path_text.h"

namespace korvel::import {

namespace {

std::string joined(SegmentList const& segments, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : "/") + segments[i];
    return text;
}

}

std::vector<std::string> collect_rule_paths(std::vector<SegmentList> const& paths)
{
    std::vector<std::string> texts;
    for (auto const& segments : paths)
        texts.push_back(joined(segments, segments.size()));
    return texts;
}

std::vector<std::string> normalize_rule_paths(std::vector<std::string> const& texts)
{
    std::vector<std::string> kept;
    for (auto const& text : texts) {
        if (auto normalized = normalize_rel_path(text); !normalized.empty())
            kept.push_back(std::move(normalized));
    }
    return kept;
}

// Adds to what the set already holds, and siblings share one entry: a/b/c and a/b/d both give a/b.
void collect_parent_dirs(std::vector<SegmentList> const& paths, std::string_view except, std::set<std::string>& parents)
{
    for (auto const& segments : paths) {
        // An empty path has no last segment to drop; without the check, size() - 1 would wrap to a
        // huge count and joined would read past the end.
        auto parent = joined(segments, segments.empty() ? 0 : segments.size() - 1);
        if (parent != except)
            parents.insert(std::move(parent));
    }
}

Result<std::vector<InstallPlanFile>> collect_plan_items(std::vector<InstallPlanFile> files, std::string_view base,
    std::string_view path_type, std::optional<std::string> const& absolute_root, PathFlavour flavour)
{
    for (auto& file : files)
        file.target_path = TRY(resolve_rule_target_dir(base, file.target_path, path_type, absolute_root, flavour));
    return files;
}

Result<std::vector<std::string>> collect_plan_paths(std::vector<std::string> folders, std::string_view base,
    std::string_view path_type, std::optional<std::string> const& absolute_root, PathFlavour flavour)
{
    for (auto& folder : folders)
        folder = TRY(resolve_rule_target_dir(base, folder, path_type, absolute_root, flavour));
    return folders;
}

}
