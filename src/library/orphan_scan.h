#pragma once

// Sidecar records that outlived their mod: the mod's file or folder left the
// mods folder without the program's own delete. The scan changes nothing.
// Records of deleted mods whose deployment still has to be undone (hidden and
// still listing installed files) are never orphans.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

Result<std::vector<model::OrphanSidecarEntry>> scan_orphan_sidecars(
    storage::StorageContext const& context, std::string_view game_id, std::filesystem::path const& mods_dir);

model::OrphanScanResult summarize_orphan_scan(std::vector<model::OrphanSidecarEntry> orphans);

}
