#pragma once

// Deleting a mod whole or not at all. Once its deployment is taken out, the
// mod's folder leaves the library by one rename into
// <storage root>/mod-trash/<game id>/<entry>/mod, beside a note that names the
// library and the mod; its record is settled and the tree removed from
// there. A kill at any moment leaves the mod listed whole or gone: a delete
// cut off is finished by the next start, or by the next locked operation on
// the game. The caller holds the game's write lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::library {

inline constexpr std::string_view kModTrashFolder = "mod-trash";

// Settles the mod's record after its folder is gone: a record that still
// tracks files keeps their backups as a hidden tombstone, any other goes.
Result<void> retire_mod_record(std::filesystem::path const& mods_dir, std::string const& file_name);

// Takes `folder` (the mod on disk, inside `mods_dir`) out of the library,
// settles its record and removes it. Where the storage root lies on another
// file system than the library, the folder is removed in place.
Result<void> delete_mod_folder(storage::StorageContext const& context, std::string_view game_id,
    std::filesystem::path const& mods_dir, std::string const& file_name, std::optional<std::filesystem::path> const& folder);

// Finishes the game's deletes that were cut off.
Result<void> settle_mod_trash(storage::StorageContext const& context, std::string_view game_id);

// At start-up, every game's; answers the failures, one text each.
std::vector<std::string> settle_mod_trashes(storage::StorageContext const& context);

}
