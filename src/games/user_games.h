#pragma once

// Adding, editing and removing the games of the registry `user_games.json`.
// Each answers the game's view (removing answers a message). Registry writes
// go through the registry's lock, so two edits never lose one another.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/command_inputs.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::games {

// Where a game lives, worked out from its executable and launch level: the
// install folder (`root`), the executable's file name and its path below the
// root (`hint`).
struct ExeSetup {
    std::filesystem::path root;
    std::string name;
    std::string hint;
};

// Adding a game checks that the executable exists; saving a game's paths
// takes the path as written.
enum class ExeCheck { OnDisk,
    TextOnly };

Result<ExeSetup> derive_exe_setup(std::string_view game_path, std::optional<std::uint32_t> launch_level, ExeCheck check);

// The answer of an edit is the saved game's view with mod details, which the
// mod library above this area builds; when it fails, the edit fails (an added
// game is taken back out).
using GameViewOf = std::function<Result<model::GameView>(model::UserGame const& game)>;

Result<model::GameView> add_user_game(
    storage::StorageContext const& context, model::AddUserGameInput const& input, GameViewOf const& view_of);
Result<model::GameView> update_user_game(
    storage::StorageContext const& context, model::UpdateUserGameInput const& input, GameViewOf const& view_of);

struct GamePathsInput {
    std::string game_id;
    std::optional<std::string> game_path;
    std::optional<std::uint32_t> launch_level;
    std::optional<std::string> executable_hint;
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
};
Result<model::GameView> save_game_paths(
    storage::StorageContext const& context, GamePathsInput const& input, GameViewOf const& view_of);

// The per-game records in `configs` go first: while one is left the registry
// would bring the game back, so a record that cannot be removed fails the
// command before the registry changes.
Result<model::MessageResult> remove_user_game(storage::StorageContext const& context, std::string_view game_id);

}
