#include "model/game_records.h"

#include "model/codecs.h"

namespace korvel::model {

json::RecordCodec<UserGame> const& json_codec(json::Tag<UserGame>)
{
    using G = UserGame;
    // In the array form only the optional folders must be given; the other
    // optional texts may be left out like the defaulted fields.
    static json::RecordCodec<G> const codec{"UserGame", {
        json::field("id", &G::id).required(),
        json::field("name", &G::name).required(),
        json::field("launcherHint", &G::launcher_hint),
        json::field("launchLevel", &G::launch_level),
        json::field("modStorageKey", &G::mod_storage_key).defaulted(),
        json::field("modManagementMode", &G::mod_management_mode),
        json::field("executableHint", &G::executable_hint),
        json::field("defaultModPath", &G::default_mod_path).defaulted(),
        json::field("defaultSavePath", &G::default_save_path).defaulted(),
        json::field("description", &G::description),
        json::field("notes", &G::notes),
        json::field("installDir", &G::install_dir),
        json::field("modsDir", &G::mods_dir),
        json::field("savesDir", &G::saves_dir),
        json::field("coverImagePath", &G::cover_image_path),
        json::field("modOrder", &G::mod_order),
    }};
    return codec;
}

json::RecordCodec<UserGamesFile> const& json_codec(json::Tag<UserGamesFile>)
{
    static json::RecordCodec<UserGamesFile> const codec{"UserGamesFile", {
        json::field("games", &UserGamesFile::games),
    }};
    return codec;
}

json::RecordCodec<LegacyGameConfigFile> const& json_codec(json::Tag<LegacyGameConfigFile>)
{
    using L = LegacyGameConfigFile;
    static json::RecordCodec<L> const codec{"LegacyGameConfigFile", {
        json::field("gameTitle", &L::game_title).required(),
        json::field("displayName", &L::display_name).required(),
        json::field("exePath", &L::exe_path),
        json::field("savePath", &L::save_path),
    }};
    return codec;
}

Result<UserGamesFile> read_user_games_file(std::string_view text)
{
    return json::read_text<UserGamesFile>(text, json::ByteOrderMarks::Skip);
}

Result<LegacyGameConfigFile> read_legacy_game_config(std::string_view text)
{
    return json::read_text<LegacyGameConfigFile>(text);
}

std::string write_user_games_file(UserGamesFile const& file)
{
    return json::write_pretty(file);
}

}
