#pragma once

// How many recorded mods every game of the library has: the records of each
// game's mods folder whose mod is still there. A game whose folder is unset,
// missing or whose records do not read counts nothing and never fails the
// summary. Its one write, creating a folder's database or taking legacy
// records in on the first read, gives way while a writer holds the game.

#include "base/result.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::library {

Result<model::ModCountSummary> get_mod_count_summary(storage::StorageContext const& context);

}
