#pragma once

// Packing chosen mods of a game into one ZIP at a path the user picked: each
// mod under its own name at the top, in the order of the mod list, whatever
// its state. The archive is written beside the target and renamed over it
// only when it is complete, so a failed export leaves an older file there as
// it was. Reads only; takes no lock.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/game_view.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

Result<model::MessageResult> export_enabled_mods(storage::StorageContext const& context, std::string const& game_id,
    std::string const& target_path, std::optional<std::vector<std::string>> const& selected_file_names,
    ModEntryLister const& lister = list_mod_entries);

}
