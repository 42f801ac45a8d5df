/*
 * Picks a path out of candidates in the caller's order, and ranks a mod's pictures. The two path
 * searches stop at the first hit, so the order given is the preference, and no hit gives nullopt.
 * The picture ranking normalises first, because depth, score and tie-break are all taken from the
 * normalised text.
 */
#include "library/path_picks.h"

#include <algorithm>
#include <system_error>

#include "library/image_files.h"
#include "base/text/path_text.h"
#include "platform/folders.h"

namespace korvel::library {

namespace fs = std::filesystem;

std::optional<fs::path> first_ascii_only_path(std::vector<fs::path> const& candidates)
{
    for (auto const& candidate : candidates) {
        auto text = candidate.string();
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // pass the test.
        if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            continue;
        if (platform::ensure_dir(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> first_existing_path(std::vector<fs::path> const& candidates)
{
    for (auto const& candidate : candidates) {
        std::error_code error;
        auto status = fs::status(candidate, error);
        if (!error && fs::exists(status))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> preferred_image_paths(std::vector<std::string> const& paths)
{
    struct Picture {
        std::string path;
        std::size_t depth;
        int priority;
    };
    std::vector<Picture> pictures;
    for (auto const& path : paths) {
        auto normalized = normalize_rel_path(path);
        if (normalized.empty())
            continue;
        // "a/b.png" has one slash and so depth 2. Depth and score are taken before the move below
        // empties the string.
        auto depth = static_cast<std::size_t>(std::ranges::count(normalized, '/')) + 1;
        auto priority = image_name_score(normalized);
        pictures.push_back({std::move(normalized), depth, priority});
    }
    // The dereference of min_element below needs at least one picture.
    if (pictures.empty())
        return {};
    auto shallowest = std::ranges::min_element(pictures, {}, &Picture::depth)->depth;
    std::erase_if(pictures, [&](Picture const& picture) { return picture.depth != shallowest; });
    std::ranges::stable_sort(pictures, [](Picture const& a, Picture const& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.path < b.path;
    });
    std::vector<std::string> ordered;
    for (auto& picture : pictures)
        ordered.push_back(std::move(picture.path));
    return ordered;
}

}
