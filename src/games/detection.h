#pragma once

// Finding an installed game in the machine's Steam libraries and then in the
// Epic Games launcher's install manifests, from its name keys and the
// executable the user named. Reads only; whatever cannot be read is passed
// over and nothing found is none.
//
// Steam roots on Linux: ~/.local/share/Steam, the Flatpak and snap roots, the
// SteamLibrary/SteamGames folders of the injected drives, the ProgramFiles
// variables when set, then ~/.steam/steam; one entry per real path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_root.h"

namespace korvel::games {

struct DetectedInstall {
    std::filesystem::path executable;
    std::filesystem::path install_dir;
    std::string platform; // "Steam" or "Epic"
    std::optional<std::string> steam_app_id;
    std::optional<std::filesystem::path> steam_library;
};

// The file named by the hint below the folder: the whole relative hint, the
// hint's file name directly, else the first such file (ASCII case ignored)
// within 6 levels, links not entered.
std::optional<std::filesystem::path> find_game_executable(std::filesystem::path const& folder, std::string_view hint);

std::vector<std::filesystem::path> steam_root_candidates(storage::StorageContext const& context);
std::vector<std::filesystem::path> steam_libraries(storage::StorageContext const& context);
std::vector<std::filesystem::path> epic_manifest_dirs(storage::StorageContext const& context);

std::optional<DetectedInstall> detect_game_libraries(
    storage::StorageContext const& context, std::vector<std::string> const& name_keys, std::string_view hint);

}
