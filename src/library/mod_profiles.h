#pragma once

// Saved profiles as the profile list shows them: one summary per profile file
// of a game's orders folder.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "model/profile_records.h"

namespace korvel::library {

// The summary of one profile file; a file whose extension is not "json" in
// some letter case is not a profile.
Result<model::ModProfileSummary> profile_summary_from_path(std::filesystem::path const& path);

// The summary of an orders-folder entry, or none when it is no readable
// profile: the list leaves such entries out without a word.
std::optional<model::ModProfileSummary> profile_summary_from_entry(std::filesystem::directory_entry const& entry);

}
