#pragma once

// The record through which the page sees one game (`GameView`): the stored
// fields plus what is worked out now (executable, status, backup count and
// usable cover). Every area that answers a game builds it here; the mod
// library adds the mod details on top (library/game_view.h).
//
// The view reads only the install folder, the backups folder and the cover
// file and never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/game_records.h"
#include "storage/storage_root.h"

namespace korvel::games {

inline constexpr std::string_view kGameNotFound = "未找到对应的游戏。";
inline constexpr std::string_view kLegacySyncMarker = "legacy configs 自动导入";

model::GameView build_game_view(storage::StorageContext const& context, model::UserGame const& game);

// The first game whose id equals `game_id` byte for byte.
Result<model::UserGame> find_game_by_id(std::vector<model::UserGame> const& games, std::string_view game_id);

// Reads user_games.json afresh and builds the game's view.
Result<model::GameView> load_game_view_basic(storage::StorageContext const& context, std::string_view game_id);

// The view of each game without mod details, in order.
Result<std::vector<model::GameView>> collect_game_summaries(
    storage::StorageContext const& context, std::vector<model::UserGame> const& games);

// Whatever the input, every managed game is managed the one way.
std::string normalize_mod_management_mode(std::optional<std::string> const& mode);

// The cover reference to show: web and data references as they are, a local
// path only while a file exists there (else none, with a warning).
std::optional<std::string> drop_missing_local_cover_path(std::string_view reference);

}
