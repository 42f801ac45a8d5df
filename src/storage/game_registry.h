#pragma once

// The game registry `user_games.json` in the app data folder. A load merges
// the older box program's per-game configurations from `configs` and renames
// each managed mods folder after its game, saving when that changed anything.
// Every read-change-write runs under the registry file's process-wide lock.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_records.h"
#include "storage/storage_root.h"

namespace korvel::storage {

inline constexpr std::string_view kUserGamesFile = "user_games.json";
inline constexpr std::string_view kLegacyImportNote = "从 legacy configs 自动导入";

std::optional<std::string> normalize_key_text(std::optional<std::string> const& text);

bool legacy_config_matches_game(model::UserGame const& game, model::UserGame const& candidate);

Result<std::vector<model::UserGame>> load_user_games(StorageContext const& context);

// The wall clock that loads compare per-game configuration times with, to tell
// whether a file read before may since have changed within one timestamp.
// Empty is the system's. Tests move it on instead of waiting for files to age.
using WallClock = std::function<timespec()>;
void set_legacy_config_clock(WallClock clock);
Result<void> save_user_games(StorageContext const& context, std::vector<model::UserGame> const& games);

// Loads, lets `change` edit the list and saves it, with no other registry
// writer in between. A failing change saves nothing.
using UserGamesChange = std::function<Result<void>(std::vector<model::UserGame>& games)>;
Result<std::vector<model::UserGame>> update_user_games(StorageContext const& context, UserGamesChange const& change);

}
