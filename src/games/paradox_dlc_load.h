#pragma once

// The Paradox launcher's `dlc_load.json`: the list of enabled mods ("mod/<index
// file>") with everything else of the file carried along unchanged. Reading
// never fails (a damaged file reads as empty); every write first copies the old
// file to "dlc_load.json.bak-<local time>" beside it.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"

namespace korvel::games {

struct DlcLoad {
    std::vector<std::string> enabled_mods;
    std::optional<std::vector<std::string>> disabled_dlcs;
    std::map<std::string, nlohmann::json> other_keys;
};

DlcLoad parse_dlc_load(std::string_view text);
DlcLoad read_dlc_load(std::filesystem::path const& path);

// "dlc_load.json.bak-2025-03-07-09-05-01" for the clock's local time.
std::filesystem::path dlc_load_backup_path(std::filesystem::path const& path, Clock const& clock);

Result<void> write_dlc_load(std::filesystem::path const& path, DlcLoad const& record, Clock const& clock);

// Read-change-write under the file's lock, so that two changes never lose one
// another. `change` answers whether anything is to be written.
using DlcLoadChange = std::function<bool(DlcLoad&)>;
Result<void> update_dlc_load(std::filesystem::path const& path, Clock const& clock, DlcLoadChange const& change);

void remove_equal_strings(std::vector<std::string>& list, std::string const& text);
void remove_strings_in_list(std::vector<std::string>& list, std::vector<std::string> const& other);
// Drops every name whose base name (without a trailing ".disabled") is in the set.
void drop_names_in_set(std::vector<std::string>& names, std::set<std::string> const& set);

}
