#pragma once

// Bringing a game back to one of its saved profiles: every profile mod whose
// state differs is switched, one batch of one at a time, and the profile's
// mods go first in the load order. The view loaded at the start follows each
// switch in memory instead of being listed again. The caller holds the
// game's write lock; conflicts are not recomputed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/mod_batch.h"
#include "model/game_answers.h"
#include "model/profile_records.h"

namespace korvel::library {

// By its identifier when it has a non-blank one that a listed mod carries,
// else by display name; the first listed mod wins.
model::ModListEntry const* find_profile_mod_entry(
    std::vector<model::ModListEntry> const& mods, model::ModOrderEntry const& entry);

Result<model::GameView> restore_mod_profile(
    ModBatchContext const& context, std::string_view game_id, std::string const& profile_id);

}
