#pragma once

// One mod's own texts and figures: the Chinese name and description the user
// gives it, the size, file count, time and pictures its record keeps of what
// is on disk, and the installed-file rows an update source would bring.

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "library/game_view.h"
#include "library/image_files.h"
#include "model/command_inputs.h"
#include "model/game_answers.h"
#include "model/sidecar_records.h"
#include "storage/storage_root.h"

namespace korvel::library {

// Stores the texts, then answers the game's view built afresh. The caller
// holds the game's write lock.
Result<model::GameView> update_mod_localization(storage::StorageContext const& context,
    model::UpdateModLocalizationInput const& input, ModEntryLister const& lister = list_mod_entries);

// Changes the record in memory only; fails (leaving it unchanged) when the
// path's metadata cannot be read.
Result<void> refresh_mod_file_stats(std::filesystem::path const& mod_path, model::SidecarModMetadata& record);
Result<void> refresh_mod_file_stats(ModPictures& pictures, model::SidecarModMetadata& record);

// Reads the disk, writes nothing. Paths inside a folder carry this system's
// separator; readers of the rows accept either.
Result<std::vector<model::SidecarInstalledFile>> list_update_source_files(std::filesystem::path const& path);

}
