/*
 * Checks how a stored game record becomes the view that is shown: its source, status, executable,
 * backup count and cover. The tests build a record in memory, lay out matching files in the temp
 * tree and compare the fields of the resulting view. Lookup and summary tests add the stored game
 * list, where order and exact ids matter. Bad input such as an unusable id or a lost cover must
 * leave a usable view, while an unreadable game list must surface as an error.
 */
#include "games/game_view.h"

#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/game_fixture.h"
#include "support/log_capture.h"

namespace korvel::games {
namespace {

using namespace storage;

namespace fs = std::filesystem;
using model::GameStatus;

// Shortens the call under test, so that a test can change one field of a record and build the view
// again.
class GameViewTest : public storage::test_support::GameFixture {
protected:
    model::GameView view(model::UserGame const& g) { return build_game_view(m_context, g); }
};

TEST_F(GameViewTest, SourceKindByTheExactNotesMarker)
{
    struct Case {
        std::string notes;
        model::GameSourceKind kind;
    };
    // The marker "legacy configs 自动导入" may stand anywhere in the notes, but its case and its inner
    // space must match. Dropping that space makes the game count as local.
    for (auto const& c : std::vector<Case> {
             {"从 legacy configs 自动导入", model::GameSourceKind::LegacySync},
             {"x legacy configs 自动导入 y", model::GameSourceKind::LegacySync},
             {"从 LEGACY configs 自动导入", model::GameSourceKind::Local},
             {"从 legacy configs自动导入", model::GameSourceKind::Local},
             {"", model::GameSourceKind::Local},
         }) {
        auto g = game("g");
        g.notes = c.notes;
        EXPECT_EQ(view(g).source_kind, c.kind) << c.notes;
    }
}

TEST_F(GameViewTest, StatusAndExecutableFromTheInstallFolder)
{
    write(m_tree.path("install/bin/Game.exe"), "x");
    fs::create_directories(m_tree.path("empty-install"));

    // With no folder configured at all, the status is Missing rather than Partial.
    auto none = game("none");
    EXPECT_EQ(view(none).status, GameStatus::Missing);
    EXPECT_EQ(view(none).executable_path, std::nullopt);

    // The install folder exists but holds no match for the hint, so the status stops at Partial
    // and no path is offered.
    auto no_exe = game("no-exe");
    no_exe.install_dir = m_tree.path("empty-install").string();
    no_exe.executable_hint = "game.exe";
    EXPECT_EQ(view(no_exe).status, GameStatus::Partial);
    EXPECT_EQ(view(no_exe).executable_path, std::nullopt);

    auto only_saves = game("only-saves");
    // This folder does not exist, yet the status rises from Missing to Partial: a configured saves
    // path is enough.
    only_saves.saves_dir = m_tree.path("nowhere").string();
    EXPECT_EQ(view(only_saves).status, GameStatus::Partial);

    auto ready = game("ready");
    ready.install_dir = m_tree.path("install").string();
    ready.executable_hint = " GAME.EXE ";
    auto v = view(ready);
    EXPECT_EQ(v.status, GameStatus::Ready);
    // The path shown has the folder and the capitals found on disk, not the text of the hint.
    EXPECT_EQ(v.executable_path, m_tree.path("install/bin/Game.exe").string());
}

TEST_F(GameViewTest, BackupCountAndCoverReference)
{
    write(m_tree.path("store/backups/g/one.zip"), "z");
    write(m_tree.path("store/backups/g/two.ZIP"), "z");
    write(m_tree.path("store/backups/g/notes.txt"), "z");
    write(m_tree.path("cover.png"), "png");
    // Two of the three files count: the extension is matched in any case, and notes.txt is left
    // out.
    EXPECT_EQ(view(game("g")).backup_count, 2u);
    // The id ".." is no valid folder name for backups. The listing refuses it, and the view turns
    // that into a count of 0 instead of failing.
    EXPECT_EQ(view(game("..")).backup_count, 0u);

    // The capture has to be in place before the views are built, since the message checked at the
    // end is written while the last cover is examined.
    test::LogCapture logs;
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> shown;
    };
    auto const local = m_tree.path("cover.png").string();
    // Web and data addresses are kept after trimming, with no file needed. Other text is taken as
    // a local path and shown only if the file exists, so gone.png gives no cover.
    for (auto const& c : std::vector<Case> {
             {"  https://example.test/c.png \t", "https://example.test/c.png"},
             {"data:image/png;base64,AA", "data:image/png;base64,AA"},
             {"   ", std::nullopt},
             {std::nullopt, std::nullopt},
             {" " + local + " ", local},
             {m_tree.path("gone.png").string(), std::nullopt},
         }) {
        auto g = game("g");
        g.cover_image_path = c.stored;
        EXPECT_EQ(view(g).cover_image_path, c.shown) << c.stored.value_or("<none>");
    }
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "drop missing local cover path: " + m_tree.path("gone.png").string()));
}

TEST_F(GameViewTest, WithoutModDetailsNoDatabaseIsOpened)
{
    auto g = game("g");
    g.mods_dir = mods("g").string();
    // The mods folder must really exist. Otherwise a missing database file could simply mean that
    // there was nowhere to create it.
    fs::create_directories(mods("g"));
    view(g);
    EXPECT_FALSE(fs::exists(sidecar_db_path(mods("g"))));
}

TEST_F(GameViewTest, LookupByExactIdFirstMatchWins)
{
    // Two records share the id g, so the name tells which one a lookup returned.
    auto first = game("g");
    first.name = "First";
    auto second = game("g");
    second.name = "Second";
    auto other = game("Other");
    ASSERT_TRUE(save_user_games(m_context, {first, second, other}).has_value());

    EXPECT_EQ(load_game_view_basic(m_context, "g").value().name, "First");
    // Ids are neither trimmed nor folded: "Other" is stored, but "other" is not found.
    for (auto id : {"G", " g", "g ", "other", ""}) {
        EXPECT_EQ(load_game_view_basic(m_context, id).error(), "未找到对应的游戏。") << id;
    }
    EXPECT_EQ(find_game_by_id({}, "g").error(), "未找到对应的游戏。");

    // Summaries follow the list passed in, not the stored one, so Other comes first and Second is
    // absent.
    auto views = collect_game_summaries(m_context, {other, first});
    ASSERT_TRUE(views.has_value());
    ASSERT_EQ(views->size(), 2u);
    EXPECT_EQ((*views)[0].id, "Other");
    EXPECT_EQ((*views)[1].name, "First");
    EXPECT_TRUE(collect_game_summaries(m_context, {}).value().empty());
}

TEST(GameViewHelpers, ManagementModeIsAlwaysTheLegacyTag)
{
    // An unset, blank, unknown or already correct mode all give the same tag, so the input has no
    // effect on the result.
    for (auto mode : std::vector<std::optional<std::string>> {std::nullopt, "  ", "copy", "qv_legacy"})
        EXPECT_EQ(normalize_mod_management_mode(mode), "qv_legacy");
}

TEST_F(GameViewTest, LookupFailsWithTheRegistryText)
{
    // The list is broken JSON, with "[" closed by "}". The lookup must pass on the parser's text
    // with its position rather than say that the game was not found.
    write(app_data() / kUserGamesFile, "{\"games\": [}");
    auto broken = load_game_view_basic(m_context, "g");
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
}

}
}
