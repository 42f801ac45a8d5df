#pragma once

// Gives every entry of a mods folder that has no record one, through the
// import steps: archives are extracted (and deleted only once the extraction
// wrote every entry it lists), folders the game's single-mod-archive rules cut
// into several mods are split into a group, everything else is recorded in
// place. Recorded entries stay as they are; a hidden record that owns nothing
// in the game is brought back. The caller holds the game's write lock.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "library/mod_import.h"

namespace korvel::library {

enum class SyncTranslation { Translate,
    Skip };

// Answers how many entries it recorded. The first failing step ends the sync
// with its text; what was recorded before stays.
Result<std::size_t> sync_existing_mods(ImportSetup const& setup, std::string const& game_id,
    std::filesystem::path const& mods_dir, SyncTranslation translation);

inline constexpr std::string_view kSeriesPackType = "系列包";

}
