#pragma once

// The record through which the page sees one game (`GameView`): the stored
// fields plus what is worked out now (executable, status, backup count,
// usable cover and, with mod details, load order, update-check summary and
// the mod list). Every area that answers a game builds it here.
//
// Without mod details the view reads only the install folder, the backups
// folder and the cover file and never fails. With them it also reads the
// sidecar database, misc/Update.json and the mods folder; their failures fail
// the view with their own texts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_answers.h"
#include "model/game_records.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::storage {

enum class ModDetails { Without,
    With };

inline constexpr std::string_view kGameNotFound = "未找到对应的游戏。";
inline constexpr std::string_view kLegacySyncMarker = "legacy configs 自动导入";

// The deep listing of a mods folder (`list_mod_entries`) belongs to the mod
// library, which sits above this layer and installs it at start-up. Until it
// is installed a view with mod details of a folder that holds entries answers
// "该功能尚未构建：list_mod_entries".
using ModEntryLister = std::function<Result<std::vector<model::ModListEntry>>(
    std::filesystem::path const& mods_dir, std::vector<std::string> const& load_order, SidecarMap const& records)>;
void install_mod_entry_lister(ModEntryLister lister);

Result<model::GameView> build_game_view(StorageContext const& context, model::UserGame const& game, ModDetails details);

// The first game whose id equals `game_id` byte for byte.
Result<model::UserGame> find_game_by_id(std::vector<model::UserGame> const& games, std::string_view game_id);

// Reads user_games.json afresh and builds the game's view with mod details.
Result<model::GameView> load_game_view(StorageContext const& context, std::string_view game_id);
// The same look-up, the view without mod details.
Result<model::GameView> load_game_view_basic(StorageContext const& context, std::string_view game_id);

// The view of each game without mod details, in order.
Result<std::vector<model::GameView>> collect_game_summaries(
    StorageContext const& context, std::vector<model::UserGame> const& games);

// Whatever the input, every managed game is managed the one way.
std::string normalize_mod_management_mode(std::optional<std::string> const& mode);

// The cover reference to show: web and data references as they are, a local
// path only while a file exists there (else none, with a warning).
std::optional<std::string> drop_missing_local_cover_path(std::string_view reference);

// The sequenced keys in order, else a copy of the fallback.
std::vector<std::string> ordered_names_or_fallback(SidecarMap const& records, std::vector<std::string> const& fallback);

}
