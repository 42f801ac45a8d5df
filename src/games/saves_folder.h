#pragma once

// The places a game's saves folder may not be. A save restore empties and
// rewrites the saves folder, and a baseline rule inside it rewrites its
// folder, so neither may be the home folder, korvel's own data, a system
// folder, anything that holds one of these, a folder that holds a game's
// install folder or a folder inside another game's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/game_records.h"
#include "storage/storage_root.h"

namespace korvel::games {

// The game whose saves folder is checked, with the install folder it has (or
// is about to get), and every game of the registry.
struct SavesFolderGame {
    std::string_view id;
    std::optional<std::string> install_dir;
    std::vector<model::UserGame> const& games;
};

// `lead` names what is checked in the sentence ("存档目录", "纯净基线"); the
// sentence quotes `folder`. A folder that is not absolute names no place of
// this system and is left to the callers' own checks.
Result<void> check_saves_folder_place(storage::StorageContext const& context, SavesFolderGame const& game,
    std::filesystem::path const& folder, std::string_view lead = "存档目录");

// The stored saves folder of a game checked again before a save restore or a
// baseline works in it: a folder stored before the check existed, or one that
// became unsafe since, stops the operation until the user changes it.
Result<void> check_stored_saves_folder(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& install_dir, std::optional<std::string> const& saves_dir);

}
