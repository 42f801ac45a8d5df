/*
 * Reduces names to keys and compares them, so spelling differences in case and punctuation do not
 * count.
 */
#include "games/name_keys.h"

#include <algorithm>

#include "base/text/unicode.h"

namespace korvel::games {

std::vector<std::string> game_name_keys(std::string_view name, std::optional<std::string> const& launcher_hint)
{
    std::vector<std::string> keys;
    auto add = [&](std::string_view text) {
        auto key = game_name_key(text);
        // A launcher hint with the same key as the name adds nothing.
        if (!key.empty() && std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    };
    add(name);
    if (launcher_hint)
        add(*launcher_hint);
    return keys;
}

bool name_matches_keys(std::string_view text, std::vector<std::string> const& keys)
{
    auto key = game_name_key(text);
    // An empty key is part of any text and would match each long candidate.
    if (key.empty())
        return false;
    for (auto const& candidate : keys) {
        if (candidate == key)
            return true;
        if (candidate.size() >= 5
            && (key.find(candidate) != std::string::npos || candidate.find(key) != std::string::npos))
            return true;
    }
    return false;
}

}
