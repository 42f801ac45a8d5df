#pragma once

// The game registry `user_games.json` and the per-game configuration files of
// the older box program that are merged into it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::model {

// Every managed game carries this management mode.
inline constexpr std::string_view kLegacySourceTag = "qv_legacy";

struct UserGame {
    std::string id;
    std::string name;
    std::string launcher_hint;
    std::uint32_t launch_level = 0;
    std::optional<std::string> mod_storage_key;
    std::string mod_management_mode = std::string(kLegacySourceTag);
    std::string executable_hint;
    std::optional<std::string> default_mod_path;
    std::optional<std::string> default_save_path;
    std::string description;
    std::string notes;
    std::optional<std::string> install_dir;
    std::optional<std::string> mods_dir;
    std::optional<std::string> saves_dir;
    std::optional<std::string> cover_image_path;
    std::vector<std::string> mod_order;

    bool operator==(UserGame const&) const = default;
};

struct UserGamesFile {
    std::vector<UserGame> games;

    bool operator==(UserGamesFile const&) const = default;
};

// Read only: the registry loader turns each one into a UserGame.
struct LegacyGameConfigFile {
    std::string game_title;
    std::string display_name;
    std::optional<std::string> exe_path;
    std::optional<std::string> save_path;

    bool operator==(LegacyGameConfigFile const&) const = default;
};

// Errors carry " at line L column C". The registry passes leading byte-order
// marks over; a legacy configuration that starts with one does not read.
Result<UserGamesFile> read_user_games_file(std::string_view text);
Result<LegacyGameConfigFile> read_legacy_game_config(std::string_view text);

// A record of `games` that does not read as a UserGame: where it stands, why
// it does not read, and its text as written, which a save puts back.
struct UnreadUserGame {
    std::size_t index = 0;
    std::string error;
    std::string text;
};

struct UserGamesRecords {
    std::vector<UserGame> games;
    std::vector<UnreadUserGame> unread;
};

// The registry record by record: a record that does not read is set aside and
// the others still read. A file that is no `UserGamesFile` around its records
// (no JSON, no `games` list, trailing characters) fails with the reader's text
// for the whole file.
Result<UserGamesRecords> read_user_games_records(std::string_view text);

// The pretty form of `user_games.json`, without a final newline; `kept` are
// records that did not read, written after the games as they were.
std::string write_user_games_file(UserGamesFile const& file);
std::string write_user_games_file(std::span<UserGame const> games, std::vector<std::string> const& kept);

}
