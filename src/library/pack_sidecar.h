#pragma once

// Making the records that came inside an integrated pack fit this machine:
// the database is checked, rows that cannot name a mod of the folder go,
// every deployment made elsewhere is forgotten (nothing of the pack is
// deployed here), targets that could aim anywhere are dropped, the figures
// are read afresh from the mods on disk, and the game's order follows the
// records' sequence numbers. Runs under the game's write lock.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/sidecar_records.h"
#include "storage/storage_root.h"

namespace korvel::library {

// The quick reconciliation of a mods folder with its records.
using ExistingModsSync = std::function<Result<void>(std::string const& game_id, std::filesystem::path const& mods_dir)>;

// A key names a mod of the folder only as one plain name: not blank, not
// padded, not hidden, not a ".disabled" form, no separators or NUL, and not
// one of the manager's own folders.
bool is_valid_pack_key(std::string_view key);

// The pack's record with everything dropped that only meant something on the
// machine that made it, or that could reach outside the mod.
void clear_foreign_record_state(model::SidecarModMetadata& record);

Result<void> validate_pack_sidecar(storage::StorageContext const& context, std::string const& game_id,
    std::filesystem::path const& mods_dir, ExistingModsSync const& sync);

}
