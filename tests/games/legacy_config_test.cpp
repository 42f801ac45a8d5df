/*
 * Checks the files written beside the game list: the legacy JSON config, the stored cover picture
 * and the probe that tests whether a folder can be written. The tests compare folder listings as
 * well as contents, so leftovers from an earlier write or from the probe are caught. The fixture
 * points storage at a root in the temp tree and creates it first.
 */
#include <gtest/gtest.h>

#include "games/covers.h"
#include "games/managed_mods.h"
#include "games_fixture.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

class LegacyFiles : public test_support::GamesFixture {
protected:
    LegacyFiles()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("root").string();
        folder(m_tree.path("root"));
    }
    fs::path configs() const { return app_data() / "configs"; }
    // A missing folder gives an empty list instead of an exception, because the error code
    // overload then yields an end iterator. The names are sorted since directory order is not
    // fixed.
    std::vector<std::string> names_in(fs::path const& dir) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(dir, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The blanks around the name are deliberate: the config must keep the display name exactly as
    // stored.
    static model::UserGame game(std::optional<std::string> key)
    {
        model::UserGame g;
        g.id = "bar";
        g.name = " Bar Quest ";
        g.mod_storage_key = std::move(key);
        return g;
    }
};

TEST_F(LegacyFiles, TheConfigIsNamedByTheStorageKeyOrTheId)
{
    struct Case {
        model::UserGame game;
        std::string file;
        std::string text;
    };
    auto full = game("Bar");
    full.install_dir = "/g/bar";
    full.executable_hint = "bin/Bar.exe";
    full.saves_dir = "/s/bar";
    auto no_saves = game(std::nullopt);
    no_saves.install_dir = "/g/bar";
    no_saves.executable_hint = "bar.exe";
    // A blank storage key falls back to the id, giving bar.json. " Bar Key " is trimmed for the
    // file name but stays untrimmed as gameTitle. exePath is the install folder joined with the
    // hint, here "/g/bar" and "bin/Bar.exe", and is null when no folder is set.
    std::vector<Case> const cases {
        {game("  "), "bar.json",
            "{\n  \"displayName\": \" Bar Quest \",\n  \"exePath\": null,\n  \"gameTitle\": \"bar\",\n  \"savePath\": null\n}"},
        {game(" Bar Key "), "Bar Key.json",
            "{\n  \"displayName\": \" Bar Quest \",\n  \"exePath\": null,\n  \"gameTitle\": \" Bar Key \",\n  "
            "\"savePath\": null\n}"},
        {full, "Bar.json",
            "{\n  \"displayName\": \" Bar Quest \",\n  \"exePath\": \"/g/bar/bin/Bar.exe\",\n  \"gameTitle\": \"Bar\",\n  "
            "\"savePath\": \"/s/bar\"\n}"},
        {no_saves, "bar.json",
            "{\n  \"displayName\": \" Bar Quest \",\n  \"exePath\": \"/g/bar/bar.exe\",\n  \"gameTitle\": \"bar\",\n  "
            "\"savePath\": null\n}"},
    };
    for (auto const& c : cases) {
        // Clearing the folder first means that the listing below shows only what this case wrote.
        fs::remove_all(configs());
        auto saved = save_legacy_game_config(m_context, c.game);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(names_in(configs()), std::vector<std::string> {c.file}) << c.file;
        EXPECT_EQ(read(configs() / c.file), c.text) << c.file;
    }
}

TEST_F(LegacyFiles, ATitleWithAWindowsForbiddenCharacterWritesNothing)
{
    // A Linux file system would accept these names, so the refusal has to come from an explicit
    // check. The key is tested before any file is made.
    for (auto key : {"Bar:Quest", "Bar|Quest", "a\"b"}) {
        auto saved = save_legacy_game_config(m_context, game(key));
        ASSERT_FALSE(saved) << key;
        EXPECT_EQ(saved.error(), "文件名包含 Windows 不允许的字符。");
    }
    EXPECT_TRUE(names_in(configs()).empty());
}

TEST_F(LegacyFiles, ACoverTakesTheLowerCasedExtensionOrPng)
{
    struct Case {
        char const* picked;
        char const* stored;
    };
    // The cases share one covers folder and run in order, so each must clear away the last:
    // cover.png gives way to cover.jpeg, and then the reverse. A picture without an extension is
    // stored as png.
    Case const cases[] = {{"Shot.PNG", "cover.png"}, {"photo.JpEg", "cover.jpeg"}, {"picture", "cover.png"}};
    for (auto const& c : cases) {
        write(m_tree.path("picked") / c.picked, std::string("bytes of ") + c.picked);
        auto stored = copy_game_cover_file(m_context, "bar", m_tree.path("picked") / c.picked);
        ASSERT_TRUE(stored) << stored.error();
        auto covers = m_tree.path("root/covers/bar");
        EXPECT_EQ(*stored, (covers / c.stored).string());
        // The older cover goes once the new one is in place.
        EXPECT_EQ(names_in(covers), std::vector<std::string> {c.stored});
        EXPECT_EQ(read(covers / c.stored), std::string("bytes of ") + c.picked);
    }
}

TEST_F(LegacyFiles, TheWritableProbeLeavesNothingBehind)
{
    // Neither this folder nor its two parents exist yet, so the check has to create the whole
    // chain.
    auto target = m_tree.path("new/deeper/store");
    ASSERT_TRUE(storage::ensure_dir_writable(target));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(names_in(target).empty());

    // CI runs as root, so a folder that cannot be made is one below a regular file.
    write(m_tree.path("plain-file"), "keep");
    auto below_file = storage::ensure_dir_writable(m_tree.path("plain-file/store"));
    ASSERT_FALSE(below_file);
    // The text comes from the system and may vary, so the test asks only that there is one.
    EXPECT_FALSE(below_file.error().empty());
    // The regular file standing in the way must not be replaced by a folder or emptied.
    EXPECT_EQ(read(m_tree.path("plain-file")), "keep");
}

}
}
