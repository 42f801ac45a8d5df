/*
 * Checks the stored game registry and the older per-game config. The registry is compared with a
 * golden file in both directions, then read from minimal, unusual and broken texts to show which
 * fields have defaults, which input is tolerated and where an error is reported. The legacy config
 * is only read here, never written.
 */
#include <gtest/gtest.h>

#include "model/game_records.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

// The saves folder and the default mod path are left unset, so the golden file holds nulls among
// filled fields.
UserGame golden_first_game()
{
    UserGame game;
    game.id = "Stellaris";
    game.name = "群星 \"Stellaris\"";
    game.launcher_hint = "steam";
    game.launch_level = 2;
    game.mod_storage_key = "stellaris";
    game.executable_hint = "stellaris.exe";
    game.default_save_path = "";
    // Newline, tab and the control byte 0x01 each need escaping in JSON, as do the quotes in the
    // name and the backslashes in the install folder. One game thus covers the writer's escaping
    // as well as plain Chinese text.
    game.description = "第一行\n第二行\t\x01";
    game.notes = "从 legacy configs 自动导入";
    game.install_dir = "C:\\Games\\Stellaris";
    game.mods_dir = "/home/user/korvel/mods/群星";
    game.cover_image_path = "https://example.com/cover.png";
    game.mod_order = {"b.zip", "a"};
    return game;
}

UserGamesFile golden_registry()
{
    // The second game has an id and a name only, so the golden text also fixes how the defaults
    // are written.
    UserGame second;
    second.id = "g2";
    second.name = "Second";
    return UserGamesFile {{golden_first_game(), second}};
}

TEST(UserGamesFile, WritesTheGoldenRegistryByteForByte)
{
    EXPECT_EQ(write_user_games_file(golden_registry()), test::read_golden("user_games.json"));
}

TEST(UserGamesFile, GoldenRegistryReadsBackToTheSameRecord)
{
    std::string text = test::read_golden("user_games.json");
    EXPECT_EQ(expect_read(read_user_games_file(text), text), golden_registry());
}

TEST(UserGamesFile, EmptyRegistryIsTheKeyWithAnEmptyList)
{
    EXPECT_EQ(write_user_games_file({}), "{\n  \"games\": []\n}");
}

TEST(UserGamesFile, GameWithOnlyIdAndNameTakesTheDefaults)
{
    std::string_view text = R"({"games":[{"id":"x","name":"X"}]})";
    UserGamesFile file = expect_read(read_user_games_file(text), text);
    // Has to stop the test on failure, because the lines below index the first game.
    ASSERT_EQ(file.games.size(), 1u);
    UserGame expected;
    expected.id = "x";
    expected.name = "X";
    EXPECT_EQ(file.games[0], expected);
    // Comparing with a default-built game cannot notice a change in the default itself, so its
    // text is checked on its own.
    EXPECT_EQ(file.games[0].mod_management_mode, "qv_legacy");

    std::string written = write_user_games_file(file);
    std::size_t nulls = 0;
    // Each search starts one character after the last match, so a match is counted once and the
    // loop moves on. The space after the colon belongs to the indented form; compact text would
    // give no matches.
    for (std::size_t at = written.find(": null"); at != std::string::npos; at = written.find(": null", at + 1))
        ++nulls;
    // Optional fields are written as null instead of being left out, and a game with only an id
    // and a name has seven of them.
    EXPECT_EQ(nulls, 7u);
}

TEST(UserGamesFile, AcceptsWhatTheFileMayHold)
{
    struct Case {
        std::string_view text;
        std::size_t games;
    };
    // A record may be given as an array of its fields in order: [] is a registry without its list,
    // and [[]] one with an empty list. The last row gives a game as 15 values and leaves out the
    // 16th, the mod order. Unknown keys are skipped whatever they hold, and since keys are
    // case-sensitive, Name is unknown and does not clash with name.
    for (auto const& row : {
             Case {"{}", 0},
             Case {" \n\t{}\r\n ", 0},
             Case {"[]", 0},
             Case {"[[]]", 0},
             Case {R"({"games":[],"other":{"deep":[1,2,{"x":null}]}})", 0},
             Case {R"({"games":[{"id":"a","name":"A","launchLevel":4294967295}]})", 1},
             Case {R"({"games":[{"id":"a","name":"A","installDir":null,"Name":5,"game_id":[]}]})", 1},
             Case {R"({"games":[["a","A","",0,null,"qv_legacy","",null,null,"","",null,null,null,null]]})", 1},
         }) {
        auto file = read_user_games_file(row.text);
        // Stops before the result is used, since a failed read holds an error and no file.
        ASSERT_TRUE(file.has_value()) << row.text << ": " << file.error();
        EXPECT_EQ(file->games.size(), row.games) << row.text;
    }
}

TEST(UserGamesFile, LaunchLevelTakesTheWholeU32Range)
{
    std::string_view text = R"({"games":[{"id":"a","name":"A","launchLevel":4294967295}]})";
    EXPECT_EQ(expect_read(read_user_games_file(text), text).games.at(0).launch_level, 4294967295u);
}

TEST(UserGamesFile, RefusesBadFilesWithThePositionOfTheFault)
{
    // Columns count from 1 and mark where reading stopped. The launch level starts at column 46,
    // so the ten digits of 4294967296, one above the largest u32, end at 55. A map where a list
    // belongs is reported at column 9, before its brace is consumed. The array with two values is
    // reported as length 11, so that number is not the count given. In the last row the fault is
    // the 17th value itself, at column 84.
    expect_errors<UserGamesFile>(read_user_games_file, {
                                                           {"", "EOF while parsing a value at line 1 column 0"},
                                                           {"null", "invalid type: null, expected struct UserGamesFile at line 1 column 4"},
                                                           {R"({"games":null})", "invalid type: null, expected a sequence at line 1 column 13"},
                                                           {R"({"games":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
                                                           {R"({"games":[],"games":[]})", "duplicate field `games` at line 1 column 19"},
                                                           {"{} x", "trailing characters at line 1 column 4"},
                                                           {R"({"games":[{"id":"a"}]})", "missing field `name` at line 1 column 20"},
                                                           {R"({"games":[{"name":"A"}]})", "missing field `id` at line 1 column 22"},
                                                           {R"({"games":[{"id":"a","Name":"A"}]})", "missing field `name` at line 1 column 31"},
                                                           {R"({"games":[{"id":"a","name":"A","launchLevel":4294967296}]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 55"},
                                                           {R"({"games":[{"id":"a","name":"A","launchLevel":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 47"},
                                                           {R"({"games":[{"id":"a","name":"A","launchLevel":1.0}]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 48"},
                                                           {R"({"games":[{"id":"a","name":"A","notes":null}]})", "invalid type: null, expected a string at line 1 column 43"},
                                                           {R"({"games":[{"id":"a","name":"A","modOrder":[null]}]})", "invalid type: null, expected a string at line 1 column 47"},
                                                           {R"({"games":[{"id":"a","name":"A","id":"b"}]})", "duplicate field `id` at line 1 column 35"},
                                                           {R"({"games":[5]})", "invalid type: integer `5`, expected struct UserGame at line 1 column 11"},
                                                           {R"({"games":[["a","A"]]})", "invalid length 11, expected struct UserGame with 16 elements at line 1 column 19"},
                                                           {R"({"games":[["a","A","",0,null,"qv_legacy","",null,null,"","",null,null,null,null,[],1]]})", "trailing characters at line 1 column 84"},
                                                       });
}

TEST(LegacyGameConfigFile, ReadsTheFourKeysAndSkipsTheRest)
{
    std::string_view text = R"({"gameTitle":"Skyrim","displayName":"天际","lastRun":123})";
    LegacyGameConfigFile config = expect_read(read_legacy_game_config(text), text);
    // A missing exePath or savePath reads as no value, the same as the explicit null in the text
    // below.
    EXPECT_EQ(config, (LegacyGameConfigFile {"Skyrim", "天际", std::nullopt, std::nullopt}));

    std::string_view full = R"({"gameTitle":"a","displayName":"A","exePath":"/g/a.exe","savePath":null})";
    EXPECT_EQ(expect_read(read_legacy_game_config(full), full),
        (LegacyGameConfigFile {"a", "A", "/g/a.exe", std::nullopt}));
}

TEST(LegacyGameConfigFile, RefusesWhatTheLoaderDrops)
{
    // The two optional paths may be absent from an object, but the array form needs all four
    // places, so three values are refused even though the last is only an optional path. Both
    // names are required and may not be null.
    expect_errors<LegacyGameConfigFile>(read_legacy_game_config, {
                                                                     {R"({"gameTitle":"a"})", "missing field `displayName` at line 1 column 17"},
                                                                     {R"({"displayName":"A"})", "missing field `gameTitle` at line 1 column 19"},
                                                                     {R"(["a","A",null])", "invalid length 3, expected struct LegacyGameConfigFile with 4 elements at line 1 column 14"},
                                                                     {R"({"gameTitle":null,"displayName":"A"})", "invalid type: null, expected a string at line 1 column 17"},
                                                                 });
}

}
}
