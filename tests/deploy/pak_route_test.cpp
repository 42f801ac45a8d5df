/*
 * Enables a mod whose pak files go through a numbering rule, and checks the game folder, the
 * assignment map and the mod's record afterwards. Each file that matches the rule's pattern is
 * placed in the rule's folder under the next free number, and the resulting names are stored under
 * the game and mod key. Refusal tests compare the whole state before and after. The last test
 * fails or crashes the run at one file call after another, settles the journal and accepts just
 * two outcomes: finished or untouched.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "deploy/enable.h"
#include "deploy/pak_route.h"
#include "deploy_fixture.h"
#include "platform/file_layer.h"
#include "storage/import_rules_store.h"
#include "storage/storage_root.h"
#include "support/crash_runner.h"
#include "support/log_capture.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

class PakRoute : public test_support::DeployFixture {
protected:
    // Adds the rule to whatever is stored already, so calling it for g2 leaves the rules of g1 in
    // place. If nothing can be loaded it starts from an empty file.
    void set_rules(std::string const& game_id)
    {
        model::ImportRulesFile file;
        auto existing = storage::load_import_rules_file(m_context);
        if (existing)
            file = *existing;
        auto& rules = file.games[game_id];
        rules.pak_sequence_rules = {{"r1", "*.pak", "~mods", "{n:3}_P.pak"}};
        rules.pak_sequence_user_set = true;
        ASSERT_TRUE(storage::save_import_rules_file(m_context, file));
    }
    fs::path app_data() { return storage::app_data_dir(m_context).value(); }
    // Reads the raw text, so it also works where the map does not parse.
    std::string map_text() { return m_tree.read((app_data() / "pak-assignments.json").string()); }
    Result<void> enable(model::GameView const& game) { return enable_mod_deployment(m_context, game, mods(), "P"); }
};

TEST_F(PakRoute, NumbersAfterTheHighestAndRecordsPerGame)
{
    set_rules("g1");
    write(game() / "~mods/001_P.pak", "one");
    write(game() / "~mods/007_P.pak", "seven");
    // One digit does not fit the three-digit template. The highest number is therefore 7 and the
    // next file gets 8, although 002 is free.
    write(game() / "~mods/7_P.pak", "no width");
    write(mods() / "P/b.pak", "b");
    write(mods() / "P/sub/a.pak", "a");
    korvel::test::LogCapture logs;
    auto done = enable(m_game);
    ASSERT_TRUE(done) << done.error();
    // b.pak is numbered before sub/a.pak, so the bare file names do not set the order.
    EXPECT_EQ(m_tree.read((game() / "~mods/008_P.pak").string()), "b");
    EXPECT_EQ(m_tree.read((game() / "~mods/009_P.pak").string()), "a");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "[pak] 安装完成 game=g1 mod=P"));
    auto map = read_pak_assignments(m_context).value();
    EXPECT_EQ(map.at("g1|P"), (std::vector<std::string> {"~mods/008_P.pak", "~mods/009_P.pak"}));
    // Routed paks are tracked in the assignment map alone; the mod's own record lists no installed
    // files for them.
    EXPECT_TRUE(record("P").installed_files.empty());

    // A second game with a mod of the same name keeps its own entry; enabling
    // in the first again removes only the first game's files.
    auto other = m_tree.path("game2");
    fs::create_directories(other);
    set_rules("g2");
    // Same library and same mod name; only the id and the install folder differ, so the game part
    // of the key has to keep the two apart.
    model::GameView second = m_game;
    second.id = "g2";
    second.install_dir = other.string();
    ASSERT_TRUE(enable(second));
    ASSERT_TRUE(enable(m_game));
    map = read_pak_assignments(m_context).value();
    EXPECT_EQ(map.at("g2|P"), (std::vector<std::string> {"~mods/001_P.pak", "~mods/002_P.pak"}));
    EXPECT_TRUE(fs::exists(other / "~mods/001_P.pak"));
    // The old 008 and 009 are removed before numbering, so 7 is the highest again and the same
    // names come back. Had they stayed, the new files would be 010 and 011.
    EXPECT_EQ(map.at("g1|P"), (std::vector<std::string> {"~mods/008_P.pak", "~mods/009_P.pak"}));
    EXPECT_EQ(m_tree.read((game() / "~mods/007_P.pak").string()), "seven");
}

TEST_F(PakRoute, AForeignFileBearingARecordedNameStays)
{
    set_rules("g1");
    write(game() / "~mods/001_P.pak", "someone else's");
    write(mods() / "P/b.pak", "b");
    // The map claims 001 for this mod, but the bytes there are not those of b.pak. The file is
    // kept and still counts for the numbering, so b.pak becomes 002.
    ASSERT_TRUE(update_pak_assignments(m_context, [](PakAssignmentMap& map) -> Result<void> {
        map["g1|P"] = {"~mods/001_P.pak"};
        return {};
    }));
    ASSERT_TRUE(enable(m_game));
    EXPECT_EQ(m_tree.read((game() / "~mods/001_P.pak").string()), "someone else's");
    EXPECT_EQ(m_tree.read((game() / "~mods/002_P.pak").string()), "b");
}

TEST_F(PakRoute, ACorruptMapBlocksTheEnable)
{
    set_rules("g1");
    write(mods() / "P/b.pak", "b");
    // A byte order mark is enough to make the map unreadable. Enabling without it could not tell
    // which old files belong to the mod, so it stops before changing anything.
    write(app_data() / "pak-assignments.json", "\xEF\xBB\xBF{}");
    auto before = state();
    auto answer = enable(m_game);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("pak 占用记录无法解析：")) << answer.error();
    EXPECT_EQ(differences(before, state()), "");
    EXPECT_EQ(map_text(), "\xEF\xBB\xBF{}");
}

TEST_F(PakRoute, ARuleFolderOutsideTheGameIsRefused)
{
    model::ImportRulesFile file;
    // The rule's folder climbs out of the install folder; the refusal comes before any file or
    // folder is made.
    file.games["g1"].pak_sequence_rules = {{"r1", "*.pak", "../store/paks", "{n}.pak"}};
    file.games["g1"].pak_sequence_user_set = true;
    ASSERT_TRUE(storage::save_import_rules_file(m_context, file));
    write(mods() / "P/b.pak", "b");
    auto before = state();
    auto answer = enable(m_game);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("部署目标不在允许的目录内，已阻止：")) << answer.error();
    EXPECT_EQ(differences(before, state()), "");
}

TEST_F(PakRoute, AnUnreadableRecordOfTheGameBlocksIt)
{
    set_rules("g1");
    write(mods() / "P/b.pak", "b");
    put_record("Other", {});
    {
        // The inner block drops the test's own database handle before the enable runs.
        auto db = storage::open_sidecar_db(mods());
        (*db)->exec("UPDATE mod_sidecar SET metadata_json = 'broken' WHERE key = 'Other'");
    }
    // Other is not the mod being enabled, yet its unreadable record stops the run: what it owns in
    // the game cannot be known.
    auto answer = enable(m_game);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "模组记录无法读取（Other），为保护游戏文件已停止部署操作。");
    EXPECT_FALSE(fs::exists(game() / "~mods"));
}

TEST_F(PakRoute, ASingleFileModTakesThePlan)
{
    set_rules("g1");
    // P is itself a file here and its name does not match "*.pak", so the rule finds nothing and
    // the ordinary install takes over.
    write(mods() / "P", "a single file");
    korvel::test::LogCapture logs;
    ASSERT_TRUE(enable(m_game));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "[pak] P 里没有命中 [\"*.pak\"] 的文件，本次改走常规安装流程"));
    EXPECT_EQ(record("P").enabled, true);
}

TEST_F(PakRoute, FailuresAndCrashesLeaveGameAndMapAsTheyWere)
{
    // Rebuilds everything for each round, app data included. The entry for g2 gives the map
    // content that a failed run could damage.
    auto prepare = [&] {
        reset_dirs();
        fs::remove_all(app_data());
        set_rules("g1");
        write(mods() / "P/b.pak", "b");
        write(mods() / "P/sub/a.pak", "a");
        ASSERT_TRUE(update_pak_assignments(m_context, [](PakAssignmentMap& map) -> Result<void> {
            map["g2|Other"] = {"x.pak"};
            return {};
        }));
    };
    auto check = [&](Result<void> const& answer, bool crashed, std::string const& round,
                     korvel::test::TreeSnapshot const& game_before, std::string const& map_before) {
        // The fixture's layer may still be set to fail, so settling and reading go through the
        // plain one.
        auto plain = m_context;
        plain.files = &platform::posix_file_layer();
        auto settled = settle_deploy_journal(plain, "g1");
        ASSERT_TRUE(settled) << round << ": " << settled.error();
        auto map = read_pak_assignments(plain).value();
        // The map entry decides which outcome is checked. With it the run counts as finished, and
        // both paks must be there: in an empty folder they are 001 and 002. Without it the game
        // folder and the map text must be as before and no journal may remain.
        if (map.contains("g1|P")) {
            EXPECT_TRUE(answer.has_value() || crashed) << round;
            EXPECT_TRUE(fs::exists(game() / "~mods/002_P.pak")) << round;
            return;
        }
        // A run that answers success without leaving its entry fails here.
        EXPECT_TRUE(crashed || !answer.has_value()) << round;
        EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(game_before, korvel::test::snapshot_tree(game()))), "")
            << round;
        EXPECT_EQ(map_text(), map_before) << round;
        EXPECT_FALSE(fs::exists(store() / "deploy-journal")) << round;
    };
    korvel::test::TreeSnapshot game_before;
    std::string map_before;
    Result<void> answer;
    auto full_prepare = [&] {
        prepare();
        game_before = korvel::test::snapshot_tree(game());
        map_before = map_text();
    };
    for (int error_number : {EIO, ENOSPC}) {
        korvel::test::sweep_failures(m_layer, error_number,
            {full_prepare, [&] { answer = enable(m_game); },
                [&](int k, bool) {
                    check(answer, false, "errno " + std::to_string(error_number) + " at " + std::to_string(k),
                        game_before, map_before);
                }});
        // One broken errno is reported once, without running the remaining sweeps on top of it.
        if (HasFailure())
            return;
    }
    // After a crash there is no answer to judge, so the crashed flag lets either outcome pass as
    // long as it is complete.
    korvel::test::sweep_crashes(m_layer,
        {full_prepare, [&] { (void)enable(m_game); },
            [&](int k, bool) { check({}, true, "crash at " + std::to_string(k), game_before, map_before); }});
}

}
}
