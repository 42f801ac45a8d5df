#pragma once

// Finding a game's existing save folder: the preset save path (with %NAME%
// references and a leading "~/"), the row of a known executable, then the
// common places under Documents, Saved Games, LOCALAPPDATA and APPDATA for each
// name key. On Linux the bases are $HOME/Documents, $HOME/Saved Games and the
// two variables when set; a Steam game run through Proton gets the same
// candidates once more inside its prefix's user folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_root.h"

namespace korvel::games {

// The folders a save path can be built on; a missing base drops every
// candidate that needs it.
struct SaveBases {
    std::optional<std::filesystem::path> profile;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> saved_games;
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::filesystem::path> app_data;
};

SaveBases host_save_bases(storage::StorageContext const& context);

// <library>/steamapps/compatdata/<app id>/pfx/drive_c/users/steamuser
std::filesystem::path proton_user_dir(std::filesystem::path const& library, std::string_view app_id);
SaveBases proton_save_bases(std::filesystem::path const& user_dir);

std::string expand_save_path(storage::StorageContext const& context, SaveBases const& bases, std::string_view text);

std::vector<std::filesystem::path> save_dir_candidates(storage::StorageContext const& context, SaveBases const& bases,
    std::vector<std::string> const& name_keys, std::optional<std::string> const& default_save_path,
    std::optional<std::string> const& executable_hint);

// The first candidate that is an existing folder. `proton_user` adds the
// prefix's candidates after the host's.
std::optional<std::filesystem::path> known_game_save_dirs(storage::StorageContext const& context,
    std::vector<std::string> const& name_keys, std::optional<std::string> const& default_save_path,
    std::optional<std::string> const& executable_hint,
    std::optional<std::filesystem::path> const& proton_user = std::nullopt);

}
