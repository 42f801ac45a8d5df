#pragma once

// Mod profiles: a saved order of a game's mods, one pretty JSON file each in
// the game's `orders` folder, and the summary the page is shown of one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::model {

// The format version that new profile files carry; older files say "1.0".
inline constexpr std::string_view kModOrderFileVersion = "2.0";

struct ModOrderEntry {
    std::optional<std::string> qv_uuid;
    std::string name;
    bool enabled = false;
    std::uint64_t index = 0;

    bool operator==(ModOrderEntry const&) const = default;
};

struct ModOrderFile {
    std::string name;
    std::string description;
    std::string created_at;
    std::string game_title;
    std::string version;
    std::vector<ModOrderEntry> mod_order;

    bool operator==(ModOrderFile const&) const = default;
};

struct ModProfileSummary {
    std::string id;
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
    std::uint64_t mod_count = 0;
    std::uint64_t enabled_count = 0;
    std::uint64_t created_unix = 0;

    bool operator==(ModProfileSummary const&) const = default;
};

// A leading byte-order mark is not skipped: such a file does not read.
Result<ModOrderFile> read_mod_order_file(std::string_view text);
std::string write_mod_order_file(ModOrderFile const& file);

}
