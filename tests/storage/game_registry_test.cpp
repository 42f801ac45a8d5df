/*
 * Checks how the list of games is loaded, saved and updated, and how game names are reduced to
 * keys for matching. A load reads the registry file, merges in the configuration files found under
 * configs and brings each game's mods folder in line with its name. The tests put files in place,
 * call load, save or update, then compare both the returned games and the text left on disk. The
 * disk matters as much as the result, because a load that fails or has nothing to change must
 * leave the registry as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "model/game_records.h"
#include "storage/game_registry.h"
#include "base/text/path_text.h"
#include "storage_fixture.h"
#include "support/log_capture.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

class GameRegistry : public test_support::StorageFixture {
protected:
    // The mods root lies inside the storage root. AlignmentRules depends on m_mods being that
    // root, since folders outside it stay where they are.
    void SetUp() override
    {
        m_env[std::string(kStorageDirEnv)] = m_tree.path("root").string();
        m_mods = m_tree.path("root/mods");
    }
    fs::path registry() const { return app_data() / kUserGamesFile; }
    model::UserGame game(std::string id, std::string name, std::optional<std::string> mods_dir = std::nullopt)
    {
        model::UserGame g;
        g.id = std::move(id);
        g.name = std::move(name);
        g.mods_dir = std::move(mods_dir);
        return g;
    }
    // Title and display name go into the JSON unescaped, so they must not contain quotes or
    // backslashes. The blanks around exePath are deliberate input: the import has to trim them to
    // get foo.exe and /games/foo/bin.
    void write_config(std::string const& file, std::string const& title, std::string const& display)
    {
        write(app_data() / "configs" / file,
            "{\"gameTitle\":\"" + title + "\",\"displayName\":\"" + display
                + "\",\"savePath\":null,\"exePath\":\" /games/foo/bin/foo.exe \"}");
    }
    fs::path m_mods;
};

TEST_F(GameRegistry, EmptyWhenNothingIsThereAndWritesNothing)
{
    auto games = load_user_games(m_context);
    ASSERT_TRUE(games.has_value()) << games.error();
    EXPECT_TRUE(games->empty());
    // A missing registry reads as an empty list, and asking for it must not create the file.
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(GameRegistry, SavedAtomicallyAndReadPastByteOrderMarks)
{
    std::vector<model::UserGame> games {game("g1", "Game One"), game("g2", "Game Two")};
    ASSERT_TRUE(save_user_games(m_context, games).has_value());
    EXPECT_FALSE(fs::exists(app_data() / "user_games.json.tmp"));
    EXPECT_EQ(load_user_games(m_context).value(), games);

    // Two marks in a row check that stripping goes on after the first. The old text is read
    // completely before write is entered, so the file can be its own source.
    write(registry(), "\xef\xbb\xbf\xef\xbb\xbf" + read(registry()));
    EXPECT_EQ(load_user_games(m_context).value(), games);

    // Past the mark nothing is left, and empty text is not JSON. Unlike a missing file this is an
    // error, so a truncated registry is not taken for an empty list.
    write(registry(), "\xef\xbb\xbf");
    EXPECT_FALSE(load_user_games(m_context).has_value());
    write(registry(), "{\"games\": [}");
    auto broken = load_user_games(m_context);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    // The broken text must survive the failed load, or the games in it could no longer be
    // recovered by hand.
    EXPECT_EQ(read(registry()), "{\"games\": [}");
}

TEST_F(GameRegistry, LegacyConfigurationBecomesAGameAndItsFolderIsAligned)
{
    write(m_mods / "Foo/a.pak", "a");
    // The upper-case extension is accepted and the blanks around the title are trimmed, so the id
    // becomes "Foo".
    write_config("game.JSON", "  Foo ", "Foo Game");
    // This name is passed over whatever its case; read as a game it would make the list two long.
    write_config("App-Settings.JSON", "Bar", "Bar");
    write(app_data() / "configs/notes.txt", "x");

    auto games = load_user_games(m_context);
    ASSERT_TRUE(games.has_value()) << games.error();
    ASSERT_EQ(games->size(), 1u);
    auto const& foo = games->front();
    EXPECT_EQ(foo.id, "Foo");
    EXPECT_EQ(foo.name, "Foo Game");
    // The key comes from the title and not from the display name, which would have given
    // "foogame".
    EXPECT_EQ(foo.mod_storage_key, "foo");
    EXPECT_EQ(foo.notes, "从 legacy configs 自动导入");
    EXPECT_EQ(foo.executable_hint, "foo.exe");
    EXPECT_EQ(foo.install_dir, "/games/foo/bin");
    // The folder was named after the title and is renamed to the display name, with its contents
    // moving along.
    EXPECT_EQ(foo.mods_dir, (m_mods / "Foo Game").string());
    EXPECT_EQ(read(m_mods / "Foo Game/a.pak"), "a");
    EXPECT_FALSE(fs::exists(m_mods / "Foo"));

    // Saved once; the next load matches the configuration by id and changes nothing.
    auto saved = read(registry());
    EXPECT_EQ(load_user_games(m_context).value(), *games);
    EXPECT_EQ(read(registry()), saved);
}

TEST_F(GameRegistry, ConfigurationsOnlyFillEmptyValues)
{
    auto managed = game("Foo", "Foo Game");
    managed.notes = "mine";
    ASSERT_TRUE(save_user_games(m_context, {managed, game("other", "FooGame2")}).has_value());
    write_config("a.json", "Foo", "Anything");
    // A second configuration for the same id must not add a second game.
    write_config("b.json", "Foo", "Again");
    // This title yields no key, so the match rests on the display name: foo-game equals Foo Game
    // once case, blanks and dashes are ignored, while FooGame2 remains a different game.
    write_config("c.json", "中文", "foo-game");
    auto games = load_user_games(m_context).value();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].name, "Foo Game");
    EXPECT_EQ(games[0].notes, "mine");
    // The folder and the key were empty in the saved record and are filled in; the name and the
    // notes had values and keep them.
    EXPECT_EQ(games[0].install_dir, "/games/foo/bin");
    EXPECT_EQ(games[0].mod_storage_key, "foo");
}

TEST_F(GameRegistry, AGameOfTheRegistryNeverTakesTheImportNote)
{
    // The user's own game, whose saved paths wrote a configuration file.
    ASSERT_TRUE(save_user_games(m_context, {game("Foo", "Foo Game")}).has_value());
    write_config("Foo.json", "Foo", "Foo Game");
    auto games = load_user_games(m_context).value();
    ASSERT_EQ(games.size(), 1u);
    // Notes are empty here too, yet they are not filled like the folder: the import note belongs
    // to games that a configuration created.
    EXPECT_EQ(games[0].notes, "");
    EXPECT_EQ(games[0].install_dir, "/games/foo/bin");
}

// Loads keep parsed configurations; a file changed or removed since is never
// answered from what was kept, even when its modification time is set back.
TEST_F(GameRegistry, KeptConfigurationsFollowTheFiles)
{
    // The destructor resets the clock even when an ASSERT returns early or value() throws, so
    // later tests do not inherit the shifted one.
    struct ClockBack {
        ~ClockBack() { set_legacy_config_clock({}); }
    } clock_back;
    set_legacy_config_clock([] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // An hour ahead, files written a moment ago look 3600 seconds old to code that compares
        // them with this clock.
        now.tv_sec += 3600;
        return now;
    });
    auto names = [&] {
        std::vector<std::string> found;
        for (auto const& g : load_user_games(m_context).value())
            found.push_back(g.name);
        // Sorting keeps the comparison free of the order in which the configurations were found.
        std::ranges::sort(found);
        return found;
    };
    auto config = app_data() / "configs" / "a.json";
    write_config("a.json", "Foo", "Aaa");
    write_config("b.json", "Bar", "Bbb");
    EXPECT_EQ(names(), (std::vector<std::string> {"Aaa", "Bbb"}));
    // Nothing changed between the two calls, so kept and freshly parsed configurations must give
    // the same answer.
    EXPECT_EQ(names(), (std::vector<std::string> {"Aaa", "Bbb"}));

    write_config("a.json", "Foo", "Ccc");
    EXPECT_EQ(names(), (std::vector<std::string> {"Bbb", "Ccc"}));
    // The times are taken before the next write so that they can be put back after it.
    struct stat before { };
    ASSERT_EQ(::stat(config.c_str(), &before), 0);
    write_config("a.json", "Foo", "Ddd");
    timespec const times[2] = {before.st_atim, before.st_mtim};
    // "Ccc" and "Ddd" are equally long and the modification time is restored, so size and
    // modification time both match the earlier file. The change time cannot be set this way and
    // still tells the two apart.
    ASSERT_EQ(::utimensat(AT_FDCWD, config.c_str(), times, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string> {"Bbb", "Ddd"}));

    fs::remove(app_data() / "configs" / "b.json");
    EXPECT_EQ(names(), (std::vector<std::string> {"Ddd"}));
    // These games come from the configurations on each load and are not saved. Had the first load
    // stored "Aaa", that name would have stayed, since configurations fill only empty values.
    EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(GameRegistry, AlignmentRules)
{
    write(m_mods / "Busy/x.pak", "x");
    write(m_mods / "Target/y.pak", "y");
    fs::create_directories(m_mods / "Empty");
    fs::create_directories(m_mods / "Taken");
    std::vector<model::UserGame> games {
        game("busy", "Target", (m_mods / "Busy").string()),
        game("empty", "Taken", (m_mods / "Empty").string()),
        game("gone", "Fresh", (m_mods / "Gone").string()),
        game("outside", "Out", m_tree.path("elsewhere/Out").string()),
        game("escape", "Esc", (m_mods / "../escape").string()),
    };
    ASSERT_TRUE(save_user_games(m_context, games).has_value());
    auto loaded = load_user_games(m_context);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Target already holds a file, so moving Busy there would mix two games' mods; the record and
    // both folders stay.
    EXPECT_EQ((*loaded)[0].mods_dir, (m_mods / "Busy").string());
    EXPECT_EQ(read(m_mods / "Target/y.pak"), "y");
    // Nothing can be lost here: both folders are empty, so the record switches to Taken and Empty
    // is removed.
    EXPECT_EQ((*loaded)[1].mods_dir, (m_mods / "Taken").string());
    EXPECT_FALSE(fs::exists(m_mods / "Empty"));
    // There is no source folder to move, so the target is simply created.
    EXPECT_EQ((*loaded)[2].mods_dir, (m_mods / "Fresh").string());
    EXPECT_TRUE(fs::is_directory(m_mods / "Fresh"));
    EXPECT_EQ((*loaded)[3].mods_dir, m_tree.path("elsewhere/Out").string());
    // As text this path starts with the mods root, but ".." leads out of it, so it is treated like
    // the outside folder above.
    EXPECT_EQ((*loaded)[4].mods_dir, (m_mods / "../escape").string());
}

TEST_F(GameRegistry, AnUnusableNameLeavesThatGameAloneAndTheOthersAlign)
{
    // The length 3 is needed for the last name: without it the string would end at the zero byte
    // and become "x", a usable name.
    for (std::string name : {std::string("a:b"), std::string(".."), std::string(" "), std::string("x\0y", 3)}) {
        write(m_mods / "Keep/x.pak", "x");
        fs::create_directories(m_mods / "Old");
        ASSERT_TRUE(save_user_games(m_context,
            {game("g", name, (m_mods / "Keep").string()), game("other", "Other", (m_mods / "Old").string())}));
        test::LogCapture logs;
        auto loaded = load_user_games(m_context);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ASSERT_EQ(loaded->size(), 2U);
        EXPECT_EQ((*loaded)[0].name, name);
        EXPECT_EQ((*loaded)[0].mods_dir, (m_mods / "Keep").string());
        // The second game comes after the failing one, so this shows that the loop goes on.
        EXPECT_EQ((*loaded)[1].mods_dir, (m_mods / "Other").string());
        EXPECT_EQ(read(m_mods / "Keep/x.pak"), "x");
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "user_games: mods folder not aligned: game_id=\"g\""))
            << logs.text();
        EXPECT_EQ(model::read_user_games_file(read(registry())).value().games, *loaded) << "the record stays as it was";
        // The next round moves Old to Other again and should find that name free.
        fs::remove_all(m_mods / "Other");
    }
    EXPECT_EQ(validate_file_name("a:b").error(), "文件名包含 Windows 不允许的字符。");
}

TEST_F(GameRegistry, ARecordThatDoesNotReadIsSkippedAndKeptInTheFile)
{
    // Three records fail, each for its own reason: a wrong type, a missing id and a repeated key.
    // The spacing, the order "b" before "a" and the doubled name would not survive parsing and
    // writing out again, so they reveal whether a record is kept as its original text.
    std::string const text = "{\n  \"games\": [\n"
                             "    {\"id\": \"one\", \"name\": \"One\"},\n"
                             "    {\"id\": \"bad\", \"name\": 5},\n"
                             "    {\"name\": \"No Id\", \"extra\": [1, {\"b\": 2, \"a\": 1}]},\n"
                             "    {\"id\": \"twice\", \"name\": \"A\", \"name\": \"B\"},\n"
                             "    {\"id\": \"two\", \"name\": \"Two\"}\n"
                             "  ]\n}";
    write(registry(), text);
    test::LogCapture logs;
    auto loaded = load_user_games(m_context);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, (std::vector<model::UserGame> {game("one", "One"), game("two", "Two")}));
    EXPECT_EQ(read(registry()), text) << "a load rewrites nothing";
    // The index is the record's place in the file counted from zero, including the records that
    // were skipped.
    for (auto const* part : {"index=1, error=invalid type: integer `5`, expected a string",
             "index=2, error=missing field `id`", "index=3, error=duplicate field `name`"})
        EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", part)) << part << "\n"
                                                                    << logs.text();

    auto changed = update_user_games(m_context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        games.push_back(game("three", "Three"));
        return {};
    });
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // The list passed in holds only readable games, so the save has to take the unreadable records
    // from the file it replaces.
    ASSERT_TRUE(save_user_games(m_context, *changed));
    auto after = read(registry());
    for (auto const* record : {"{\"id\": \"bad\", \"name\": 5}", "{\"name\": \"No Id\", \"extra\": [1, {\"b\": 2, \"a\": 1}]}",
             "{\"id\": \"twice\", \"name\": \"A\", \"name\": \"B\"}"})
        EXPECT_NE(after.find(record), std::string::npos) << record << " is kept as written:\n"
                                                         << after;
    // Kept records are written after the readable ones, so their place in the file may change
    // although their text does not.
    EXPECT_LT(after.find("\"three\""), after.find("\"bad\""));
    EXPECT_EQ(load_user_games(m_context).value().size(), 3U);

    // What is wrong around the records still stops the load and keeps the file.
    for (std::string broken : {"{\"games\": [{\"id\": \"a\", \"name\": 5}]} x", "{\"games\": [], \"games\": []}",
             "{\"games\": 5}", "{\"games\": [{\"id\": 1}, }"}) {
        // Here the document itself is at fault: text after its end, a repeated games key, a value
        // that is no list, and a syntax error. No single record could be skipped to get past
        // these. The first case also has an unreadable record, but the trailing text is what stops
        // the load.
        write(registry(), broken);
        auto failed = load_user_games(m_context);
        ASSERT_FALSE(failed.has_value()) << broken;
        EXPECT_NE(failed.error().find(" at line "), std::string::npos) << failed.error();
        EXPECT_EQ(read(registry()), broken);
    }
}

TEST_F(GameRegistry, UpdateIsOneReadChangeWrite)
{
    auto updated = update_user_games(m_context, [](std::vector<model::UserGame>& games) -> Result<void> {
        model::UserGame added;
        added.id = "new";
        added.name = "New";
        games.push_back(added);
        return {};
    });
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(load_user_games(m_context).value().size(), 1u);
    auto refused = update_user_games(m_context, [](std::vector<model::UserGame>& games) -> Result<void> {
        // The callback empties the list before it fails, so a count of one afterwards shows that
        // its changes were thrown away and not written.
        games.clear();
        return fail_text("nope");
    });
    EXPECT_EQ(refused.error(), "nope");
    EXPECT_EQ(load_user_games(m_context).value().size(), 1u);
}

TEST(GameKeys, NormalisedKeysAndNameKeys)
{
    EXPECT_EQ(normalize_key_text(std::string("  Foo Bar!  ")), "foobar");
    // The dot turns into a dash and the outer dashes are trimmed, so "--a.b--" becomes "a-b".
    EXPECT_EQ(normalize_key_text(std::string("--a.b--")), "a-b");
    // No usable character remains, and the answer is no key instead of an empty one, which would
    // make unrelated names equal.
    EXPECT_EQ(normalize_key_text(std::string("中文")), std::nullopt);
    EXPECT_EQ(normalize_key_text(std::nullopt), std::nullopt);

    model::UserGame a;
    a.name = "Foo Game";
    model::UserGame b;
    b.name = "foo-game";
    EXPECT_TRUE(legacy_config_matches_game(a, b));
    b.name = "x";
    // The names differ now, so the launcher hint alone makes this match, again ignoring case and
    // blanks.
    b.launcher_hint = "FooGame";
    EXPECT_TRUE(legacy_config_matches_game(a, b));
    b.launcher_hint = "";
    EXPECT_FALSE(legacy_config_matches_game(a, b));
    a.name = "";
    b.name = "";
    // Two empty names are equal as text but must not match, or nameless games would be merged into
    // one.
    EXPECT_FALSE(legacy_config_matches_game(a, b));
}

}
}
