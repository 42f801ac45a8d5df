/*
 * Judges from a folder's layout whether it holds one mod or several. After single wrapper folders
 * are stepped through, each worthy top entry becomes one candidate or is replaced by the units
 * inside it. The checks then run in order, the first that fits deciding: too few candidates, an
 * install anchor, distinct units, else ambiguous.
 */
#include "import/split_decision.h"

#include <vector>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/file_classes.h"
#include "import/naming.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "base/text/text_file.h"
#include "games/managed_mods.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> candidate_worthy(std::vector<fs::path> const& entries)
{
    std::vector<fs::path> worthy;
    for (auto const& entry : entries) {
        if (is_mod_unit_candidate(entry))
            worthy.push_back(entry);
    }
    return worthy;
}

// No name comes back for a path ending in a separator, whose filename is empty, or when only the
// sequence prefix and blanks were there.
std::optional<std::string> group_name_of(fs::path const& path)
{
    std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name))
        return std::nullopt;
    std::string stripped = trim_text(games::strip_sequence_prefix(name));
    if (stripped.empty())
        return std::nullopt;
    return stripped;
}

}

Result<ImportSplitDecision> decide_import_split(fs::path const& path)
{
    if (!platform::is_directory_path(path))
        return ImportSplitDecision {std::nullopt, 0, "single", "not_directory"};
    fs::path root = TRY(unwrap_single_dir_chain(path));
    auto top = TRY(list_child_entries(root));
    std::vector<fs::path> candidates;
    for (auto const& entry : candidate_worthy(top)) {
        if (!platform::is_directory_path(entry)) {
            candidates.push_back(entry);
            continue;
        }
        fs::path inner = TRY(unwrap_single_dir_chain(entry));
        auto children = TRY(list_child_entries(inner));
        auto worthy = candidate_worthy(children);
        // The anchor check sees all children, not just the worthy ones. If a folder holding A and
        // B passes, then with a file C beside it the count is 3, not 2.
        if (worthy.size() >= 2 && !has_install_anchor_component(children) && detect_mod_units(worthy))
            candidates.insert(candidates.end(), worthy.begin(), worthy.end());
        else
            candidates.push_back(entry);
    }
    auto count = static_cast<std::uint32_t>(candidates.size());
    // Taken from the given path, not the unwrapped root, so the outer folder names the group.
    auto group = group_name_of(path);
    if (count < 2)
        return ImportSplitDecision {group, 0, "single", "single_candidate"};
    if (has_install_anchor_component(top))
        return ImportSplitDecision {group, count, "single", "install_anchor_layout"};
    if (detect_mod_units(candidates))
        return ImportSplitDecision {group, count, "split", "distinct_mod_units"};
    return ImportSplitDecision {group, count, "ambiguous", "multiple_units_without_clear_group_shape"};
}

}
