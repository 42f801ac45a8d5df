#pragma once

// One mod's full entry for the detail view: its record read afresh (after a
// sync when the mod has none yet), its texts translated when translation is
// set up, the whole description and every picture. A mod on disk is named as
// it lies there, so the detail and the list agree on its file name.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "library/mod_import.h"
#include "model/mod_answers.h"
#include "model/sidecar_records.h"

namespace korvel::library {

Result<model::ModListEntry> get_mod_detail(ImportSetup const& setup, std::string const& game_id, std::string const& file_name);

// The entry of the mod `file_name` names in the folder, from its record (the
// empty record for a mod without one) and what lies on disk.
model::ModListEntry load_mod_preview_assets(
    std::filesystem::path const& mods_dir, std::string const& file_name, model::SidecarModMetadata const& record);

}
