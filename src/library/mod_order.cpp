/*
 * Cleans the list of names saved as a mod order and works out the sort key that places one mod in
 * such a list; the two functions keep no state.
 */
#include "library/mod_order.h"

#include <limits>
#include <set>

#include "base/text/unicode.h"
#include "games/managed_mods.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

std::vector<std::string> normalize_ordered_names(std::vector<std::string> const& names)
{
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto const& name : names) {
        // Only the test trims; the name is kept as given, so "A" and "A " count as two names.
        if (trim_text(name).empty())
            continue;
        if (!seen.insert(name).second)
            continue;
        if (games::managed_subfolder_name(name))
            continue;
        kept.push_back(name);
    }
    return kept;
}

ModOrderPosition mod_order_position(
    std::vector<std::string> const& ordered_names, std::string const& key, std::optional<std::int64_t> last_enabled_unix)
{
    std::size_t position = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < ordered_names.size(); ++i) {
        // Listed names are reduced to keys before comparing, and the first match wins; an unlisted
        // key keeps the largest index.
        if (storage::mod_key_for(ordered_names[i]) == key) {
            position = i;
            break;
        }
    }
    return {last_enabled_unix, position, key};
}

}
