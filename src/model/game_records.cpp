/*
 * Reads and writes the registry of user games and reads the older single-game configuration. The
 * registry is first parsed strictly as a whole; if that fails, a second pass goes through the
 * "games" array element by element, keeping the readable games and setting aside the raw text of
 * the others. The second write_user_games_file overload can put such raw texts back behind the
 * games, so that saving need not lose entries this code could not read.
 */
#include "model/game_records.h"

#include "model/codecs.h"

namespace korvel::model {

// A game without "id" or "name" does not decode. In the strict reading that fails the whole file;
// in the element-wise reading it costs only that one entry, which lands in `unread`.
json::RecordCodec<UserGame> const& json_codec(json::Tag<UserGame>)
{
    using G = UserGame;
    // In the array form only the optional folders must be given; the other
    // optional texts may be left out like the defaulted fields.
    static json::RecordCodec<G> const codec {"UserGame", {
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
    static json::RecordCodec<UserGamesFile> const codec {"UserGamesFile", {
                                                                              json::field("games", &UserGamesFile::games),
                                                                          }};
    return codec;
}

json::RecordCodec<LegacyGameConfigFile> const& json_codec(json::Tag<LegacyGameConfigFile>)
{
    using L = LegacyGameConfigFile;
    static json::RecordCodec<L> const codec {"LegacyGameConfigFile", {
                                                                         json::field("gameTitle", &L::game_title).required(),
                                                                         json::field("displayName", &L::display_name).required(),
                                                                         json::field("exePath", &L::exe_path),
                                                                         json::field("savePath", &L::save_path),
                                                                     }};
    return codec;
}

// All or nothing: one game that does not decode makes the whole result an error. Use
// read_user_games_records where the remaining games should survive.
Result<UserGamesFile> read_user_games_file(std::string_view text)
{
    return json::read_text<UserGamesFile>(text, json::ByteOrderMarks::Skip);
}

Result<LegacyGameConfigFile> read_legacy_game_config(std::string_view text)
{
    return json::read_text<LegacyGameConfigFile>(text);
}

namespace {

// Separates two sorts of failure: a fault in the outer structure ends the reading with an error,
// while a fault inside one game is recorded and the loop goes on.
json::Decoded<UserGamesRecords> read_records(json::TextInput& in)
{
    UserGamesRecords records;
    bool games_seen = false;
    KORVEL_JSON_CHECK(in.begin_object());
    while (auto key = KORVEL_JSON_TRY(in.next_key())) {
        // The first "games" passes this test and is read below. Any other key is skipped with its
        // value, and a second "games" is refused, as it would otherwise append to the first list.
        if (*key != "games" || games_seen) {
            if (games_seen && *key == "games")
                return std::unexpected(json::Fault {"duplicate field `games`"});
            KORVEL_JSON_CHECK(in.skip());
            continue;
        }
        games_seen = true;
        KORVEL_JSON_CHECK(in.begin_array());
        // `index` counts every element, readable or not, so it gives the position in the file: of
        // three games with a broken second, `games` receives the first and third, and `unread`
        // gets one entry with index 1.
        for (std::size_t index = 0; KORVEL_JSON_TRY(in.next_element()); ++index) {
            // The element's text is taken off the outer input before it is decoded, so a failed
            // decode leaves `in` ready for the next element.
            auto raw = KORVEL_JSON_TRY(in.take_raw());
            auto game = json::read_text<UserGame>(raw);
            if (game)
                records.games.push_back(std::move(*game));
            else
                records.unread.push_back({index, game.error(), std::string(raw)});
        }
        KORVEL_JSON_CHECK(in.end_array());
    }
    KORVEL_JSON_CHECK(in.end_object());
    KORVEL_JSON_CHECK(in.finish());
    // `{}` is therefore an error, whereas `{"games":[]}` is a valid registry without games.
    if (!games_seen)
        return std::unexpected(json::Fault {"missing field `games`"});
    return records;
}

}

// Tries the strict reader first, so `unread` is empty whenever the file is sound, and falls back
// to read_records only on failure.
Result<UserGamesRecords> read_user_games_records(std::string_view text)
{
    auto whole = read_user_games_file(text);
    if (whole)
        return UserGamesRecords {std::move(whole->games), {}};
    // Starts again from the full text, so leading byte-order marks have to be passed over here
    // too, as the strict reader did for itself.
    json::TextInput in(json::skip_byte_order_marks(text));
    auto records = read_records(in);
    // If the structure itself is broken, the caller gets the strict reader's error, not the one
    // from the second pass.
    if (!records)
        return fail_text(whole.error());
    return std::move(*records);
}

std::string write_user_games_file(UserGamesFile const& file)
{
    return json::write_pretty(file);
}

// Writes the games first and the kept texts after them, so an unread entry that stood between two
// games moves to the end: A, broken, C becomes A, C, broken.
std::string write_user_games_file(std::span<UserGame const> games, std::vector<std::string> const& kept)
{
    // The same tokens as the file's own codec writes, so that a registry
    // with nothing kept reads back byte for byte as it did.
    json::Writer writer(json::Style::Pretty);
    writer.begin_object();
    writer.key("games");
    writer.begin_array();
    for (auto const& game : games)
        json::Kind<UserGame>::encode(writer, game);
    // Each kept text goes in as raw JSON, not as a quoted string, so it must be one complete
    // value, like the text stored in `unread`.
    for (auto const& text : kept)
        writer.raw_value(text);
    writer.end_array();
    writer.end_object();
    return writer.take();
}

}
