#pragma once

// Saved mod orders: the names kept in an order, and a mod's place in one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvel::library {

// Without blanks, repeats and the manager's own folders, first one kept.
std::vector<std::string> normalize_ordered_names(std::vector<std::string> const& names);

using ModOrderPosition = std::tuple<std::optional<std::int64_t>, std::size_t, std::string>;

// (last enabled time of the record, index in the order, key); a key missing
// from the order sorts after every listed one.
ModOrderPosition mod_order_position(
    std::vector<std::string> const& ordered_names, std::string const& key, std::optional<std::int64_t> last_enabled_unix);

}
