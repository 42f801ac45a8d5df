/*
 * Checks the text lines that tell the assistant which games exist and which local mods match a
 * search. The tests save games and mod records through the real storage code into temp folders,
 * then compare the returned lines literally, so labels, spacing and order all count. The last test
 * separates two kinds of failure: one unreadable mod folder costs that game alone, while an
 * unreadable game list fails the whole call.
 */
#include "ai/ai_texts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/log_capture.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;

class AiTexts : public storage::test_support::StorageFixture {
protected:
    model::UserGame game(std::string id, std::string name, std::optional<std::string> mods = std::nullopt,
        std::optional<std::string> install = std::nullopt)
    {
        model::UserGame g;
        g.id = std::move(id);
        g.name = std::move(name);
        g.mods_dir = std::move(mods);
        g.install_dir = std::move(install);
        return g;
    }
    // ASSERT in a helper ends the helper, not the test that called it; the same holds for mod().
    void save(std::vector<model::UserGame> const& games) { ASSERT_TRUE(storage::save_user_games(m_context, games)); }

    // A mod file in the folder and its record.
    void mod(fs::path const& folder, std::string const& file, model::SidecarModMetadata const& record)
    {
        write(folder / file, "x");
        auto db = storage::open_sidecar_db(folder);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(storage::upsert_sidecar(**db, storage::mod_key_for(file), record));
    }
    // An enabled flag left out stays unset, which the search prints as 否, the same as false.
    static model::SidecarModMetadata record(std::optional<std::string> name,
        std::optional<std::string> description = std::nullopt, std::optional<bool> enabled = std::nullopt)
    {
        model::SidecarModMetadata r;
        r.name = std::move(name);
        r.description = std::move(description);
        r.enabled = enabled;
        return r;
    }
};

TEST_F(AiTexts, GamesListTheirFoldersWhenSet)
{
    // The name is trimmed but a folder is printed as stored, so "/m/bar " gives two spaces before
    // the next label. A blank folder is left out altogether.
    save({game("bar", "  Bar Quest ", "/m/bar ", "/g/bar"), game("empty", "   "), game("blank", "Blank", "  ", "")});
    auto lines = ai_list_games_text(m_context);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string> {"game_id=bar 名称=Bar Quest mod目录=/m/bar  安装目录=/g/bar", "game_id=empty 名称=(未命名)", "game_id=blank 名称=Blank"}));
}

TEST_F(AiTexts, TheSearchMatchesNameKeyAndDescriptionWithoutCase)
{
    auto a = m_tree.path("mods-a");
    auto b = m_tree.path("mods-b");
    // Game B's folder is stored with spaces around it and must still be found; the game without a
    // folder adds no lines.
    save({game("a", "Game A", a.string()), game("b", "Game B", " " + b.string() + " "), game("c", "No Mods")});
    mod(a, "jump.zip", record("Better JUMPING", "Makes you jump.", true));
    // One character over the limit of 120, so the description is cut and ends in "…". The file is
    // listed as other.zip, without its .disabled ending.
    mod(a, "other.zip.disabled", record(std::nullopt, std::string(121, 'x')));
    mod(a, "swim.zip", record("Swim", "  ", false));
    // The name matches "jump", so its absence from the results is due to the hidden flag alone.
    auto hidden = record("Hidden Jump");
    hidden.hidden = true;
    mod(a, "hidden.zip", hidden);
    // Neither name nor description contains "jump"; this one is found through its file name.
    mod(b, "jumpkit.zip", record("  ", "工具"));

    auto found = ai_search_local_mods(m_context, std::nullopt, "  jump ");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> {
                          "游戏=Game A 文件名=jump.zip 名称=Better JUMPING 启用=是 描述=Makes you jump.",
                          "游戏=Game B 文件名=jumpkit.zip 名称=(无) 启用=否 描述=工具",
                      }));
    auto by_description = ai_search_local_mods(m_context, std::string("a"), "XXX");
    ASSERT_TRUE(by_description);
    EXPECT_EQ(*by_description, (std::vector<std::string> {fmt::format("游戏=Game A 文件名=other.zip 名称=(无) 启用=否 描述={}…", std::string(120, 'x'))}));
    // A blank query matches each visible record of the game: jump, other and swim, in that order.
    auto all_of_a = ai_search_local_mods(m_context, std::string("a"), " ");
    ASSERT_TRUE(all_of_a);
    EXPECT_EQ(all_of_a->size(), 3U);
    EXPECT_EQ(all_of_a->at(2), "游戏=Game A 文件名=swim.zip 名称=Swim 启用=否 描述=(无)");
    // An unknown game id is an empty result, not an error.
    auto unknown = ai_search_local_mods(m_context, std::string("nope"), "");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

TEST_F(AiTexts, FortyLinesAndTheNotice)
{
    auto a = m_tree.path("mods-a");
    save({game("a", "A", a.string())});
    // Two-digit numbers make name order equal number order, so index 39 is m39. Of the 45 records
    // 40 are listed, and the notice makes 41 lines.
    for (int i = 0; i < 45; ++i)
        mod(a, fmt::format("m{:02}.zip", i), record(fmt::format("Mod {}", i)));
    auto found = ai_search_local_mods(m_context, std::nullopt, "");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 41U);
    EXPECT_EQ(found->at(39), "游戏=A 文件名=m39.zip 名称=Mod 39 启用=否 描述=(无)");
    EXPECT_EQ(found->back(), kSearchTruncatedNotice);
}

TEST_F(AiTexts, AnUnreadableGameIsLeftOutWithAWarning)
{
    auto bad = m_tree.path("mods-bad");
    auto good = m_tree.path("mods-good");
    save({game("bad", "Bad", bad.string()), game("good", "Good", good.string())});
    write(bad / ".mod-manager.db", "this is not a database, only some bytes that are long enough to look like one....");
    mod(good, "a.zip", record("A"));
    // Has to exist before the search runs in order to catch its warning.
    test::LogCapture logs;
    auto found = ai_search_local_mods(m_context, std::nullopt, "");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> {"游戏=Good 文件名=a.zip 名称=A 启用=否 描述=(无)"}));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "ai_search_local_mods: reading the records failed"));

    // Now the game list itself is broken, which leaves nothing to search, so both calls return an
    // error.
    write(m_tree.path("roaming") / storage::kAppIdentifier / storage::kAppDataFolderName / "user_games.json", "{");
    EXPECT_FALSE(ai_search_local_mods(m_context, std::nullopt, ""));
    EXPECT_FALSE(ai_list_games_text(m_context));
}

}
}
