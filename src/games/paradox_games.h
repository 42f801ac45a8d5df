#pragma once

// The five Paradox Interactive games the program knows, where each keeps its
// user folder (index files in `mod`, the launcher's `dlc_load.json`), and which
// of them a managed game is bound to through its Paradox import rule.
//
// On Linux a user folder is looked for, in this order, where a native build
// keeps it ($XDG_DATA_HOME/Paradox Interactive/<userDir>), inside the game's
// Proton prefix in each Steam library (the prefix's Documents), then in
// $HOME/Documents/Paradox Interactive/<userDir>; the first that exists wins.
// When none exists yet the Documents folder of the home folder is used, which
// must exist.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::games {

enum class ParadoxEnableKind { DlcLoad,
    Sqlite };

struct ParadoxGame {
    std::string_view key;
    std::string_view display_name;
    std::string_view user_dir;
    std::string_view exe;
    std::string_view steam_dir;
    std::string_view note;
    ParadoxEnableKind enable_kind;
    std::string_view steam_app_id;
};

std::vector<ParadoxGame> const& paradox_known_games();

// Trimmed and lower-cased before the exact comparison with the keys.
std::optional<ParadoxGame> find_paradox_game(std::string_view key);

// How the launcher and game read the paths written into index files: a
// native build reads POSIX paths, a Windows build under Proton reads them
// through its drive Z:.
enum class ParadoxPathForm { Native,
    Wine };

struct ParadoxUserDir {
    std::filesystem::path path;
    ParadoxPathForm form = ParadoxPathForm::Native;
};

// What the user folder lookup asks of the machine; tests hand in a machine
// whose home is a temp tree.
struct ParadoxPlaces {
    std::function<std::optional<std::string>(std::string_view)> env;
    // The Steam libraries whose Proton prefixes may hold a Windows build's folder.
    std::function<std::vector<std::filesystem::path>()> steam_libraries;

    static ParadoxPlaces from(platform::Machine const& machine);
};

inline constexpr std::string_view kDocumentsNotFound = "找不到「文档」目录";

Result<ParadoxUserDir> paradox_user_dir(ParadoxPlaces const& places, ParadoxGame const& game);
Result<std::filesystem::path> paradox_mod_index_dir(ParadoxPlaces const& places, ParadoxGame const& game);
Result<std::filesystem::path> paradox_dlc_load_path(ParadoxPlaces const& places, ParadoxGame const& game);

std::string unknown_paradox_key_text(std::string_view key);

struct ParadoxGameInfo {
    ParadoxGame game;
    std::string user_dir_path;
    std::string index_dir_path;
    bool can_enable = false;
};

// One record per known game in table order; a user folder that cannot be
// found leaves both path texts empty. Creates nothing.
std::vector<ParadoxGameInfo> paradox_games(ParadoxPlaces const& places);

// Creates the game's index folder and answers its path.
Result<std::string> paradox_open_index_dir(ParadoxPlaces const& places, std::string_view game_key);

// The known game a managed game's enabled Paradox rule names, or none.
Result<std::optional<ParadoxGame>> paradox_mode_game(storage::StorageContext const& context, std::string_view game_id);

}
