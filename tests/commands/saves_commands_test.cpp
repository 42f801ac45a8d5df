/*
 * Runs the save backup and Paradox commands by name with JSON bodies, then compares their answers,
 * often down to the exact text, with what is on disk. The fixture points the environment into a
 * temp tree, registers the game g1 and then builds the dispatcher. The tests reach it through ok
 * and error, which check the kind of answer and hand back its raw body. Steps inside a test depend
 * on the earlier ones: the first archive is later listed, restored and deleted, and the enabled
 * mod is the one the status call reports.
 */
#include <gtest/gtest.h>

#include "call_helper.h"
#include "storage/game_registry.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The save backup and Paradox commands through the real dispatcher, with the
// home, config folder and storage root in a temp tree.
class SavesCommands : public ::testing::Test {
protected:
    SavesCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("XDG_DATA_HOME", m_tree.path("data").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        fs::create_directories(m_tree.path("root"));
        fs::create_directories(m_tree.path("home/Documents"));
        model::UserGame game;
        game.id = "g1";
        game.name = "Bar Quest";
        game.saves_dir = m_tree.path("saves").string();
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(storage::save_user_games(storage::StorageContext::from(m_machine), {game}));
        m_port = make_dispatcher(m_events, m_machine);
    }

    // A wrong kind of answer is recorded but does not stop the test. A caller that then parses an
    // error text gets an exception from nlohmann, which gtest reports as a failure too.
    std::string ok(std::string const& name, std::string const& body)
    {
        auto answer = test::call(*m_port, name, body);
        EXPECT_FALSE(answer.is_error()) << name << ": " << answer.body;
        return answer.body;
    }
    std::string error(std::string const& name, std::string const& body)
    {
        auto answer = test::call(*m_port, name, body);
        EXPECT_TRUE(answer.is_error()) << name << ": " << answer.body;
        return answer.body;
    }

    // The order matters: m_machine is initialised from m_tree, and the port, declared last, is
    // destroyed before the sink, machine and tree.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(SavesCommands, BackupRestorePruneAndDelete)
{
    m_tree.write("saves/slot.sav", "first");
    auto created = nlohmann::json::parse(ok("create_save_backup", R"({"gameId":"g1"})"));
    EXPECT_EQ(created["message"], "存档备份已生成。");
    std::string const archive = created["path"];
    EXPECT_TRUE(archive.starts_with(m_tree.path("root/backups/g1/Bar Quest-存档-").string())) << archive;

    auto listed = nlohmann::json::parse(ok("list_save_backups", R"({"gameId":"g1"})"));
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["path"], archive);
    EXPECT_EQ(error("list_save_backups", R"({"gameId":".."})"), "无效的游戏 ID：..");

    // The save now differs from the archive, so reading "first" after the restore proves the file
    // was replaced.
    m_tree.write("saves/slot.sav", "second");
    nlohmann::json restore {{"gameId", "g1"}, {"backupPath", archive}, {"overwrite", true}};
    EXPECT_EQ(ok("restore_save_backup", restore.dump()),
        nlohmann::json({{"message", "存档备份已恢复。"}, {"path", m_tree.path("saves").string()}}).dump());
    EXPECT_EQ(m_tree.read("saves/slot.sav"), "first");
    // The saves the restore replaced were backed up first.
    listed = nlohmann::json::parse(ok("list_save_backups", R"({"gameId":"g1"})"));
    // The two entries are the archive made above and the automatic one from the restore.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_NE(listed.dump().find("恢复前自动备份"), std::string::npos);

    // This file exists, so the refusal is about its location and not about a missing file.
    nlohmann::json outside {{"backupPath", m_tree.path("saves/slot.sav").string()}};
    EXPECT_EQ(error("delete_save_backup", outside.dump()),
        "只能删除游戏存档备份目录中的备份文件：" + m_tree.path("saves/slot.sav").string());
    // Two archives exist and two are kept, so nothing is pruned and the first is still there for
    // the delete below.
    EXPECT_EQ(ok("prune_save_backups", R"({"gameId":"g1","keepLatest":2})"), R"({"message":"没有需要清理的旧备份。","path":null})");
    nlohmann::json remove {{"backupPath", archive}};
    EXPECT_EQ(ok("delete_save_backup", remove.dump()), R"({"message":"存档备份已删除。","path":null})");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(error("create_save_backup", R"({"gameId":"nope"})"), "未找到对应的游戏。");
}

TEST_F(SavesCommands, ParadoxAnswersKeepTheirKeyOrder)
{
    auto games = nlohmann::json::parse(ok("paradox_games", "{}"));
    ASSERT_EQ(games.size(), 5U);
    // The raw text is compared because parsing into nlohmann::json would sort the keys and hide
    // their order.
    EXPECT_TRUE(ok("paradox_games", "{}").starts_with(R"([{"key":"eu4","displayName":"欧陆风云 IV","userDir":"Europa Universalis IV","exe":"eu4.exe",)"
                                                      R"("steamDir":"Europa Universalis IV","enableKind":"dlc_load","note":)"));
    EXPECT_EQ(games[0]["userDirPath"], m_tree.path("home/Documents/Paradox Interactive/Europa Universalis IV").string());
    EXPECT_EQ(games[4]["canEnable"], false);

    // Foo has no descriptor, so the scan answers the folder name as its name and a dash for both
    // versions.
    m_tree.write("src/Foo/common/x.txt", "x");
    nlohmann::json scan {{"gameKey", "eu4"}, {"sourceRoot", m_tree.path("src").string()}};
    EXPECT_EQ(ok("paradox_scan", scan.dump()),
        R"([{"folder":"Foo","fullPath":")" + m_tree.path("src/Foo").string()
            + R"(","name":"Foo","version":"-","supportedVersion":"-","dependencies":"","hasDescriptor":false,"indexFileName":"Foo.mod"}])");

    scan["folder"] = "Foo";
    scan["enable"] = true;
    auto const index_dir = m_tree.path("home/Documents/Paradox Interactive/Europa Universalis IV/mod");
    EXPECT_EQ(ok("paradox_enable", scan.dump()),
        R"({"indexFile":"Foo.mod","indexPath":")" + (index_dir / "Foo.mod").string() + R"(","contentPath":")"
            + m_tree.path("src/Foo").string() + R"(","removedRemoteFileId":false,"missingDependencies":[]})");
    auto status = ok("paradox_status", R"({"gameKey":"eu4"})");
    EXPECT_TRUE(status.starts_with(R"({"installed":[{"file":"Foo.mod","name":"Foo","version":"1.0","contentPath":")"))
        << status;
    // The match stops at the opening bracket of runningProcesses, so its contents are left
    // unchecked.
    EXPECT_NE(status.find(R"("pathOk":true,"enabled":true}],"enabled":["mod/Foo.mod"],"dangling":[],"runningProcesses":[)"),
        std::string::npos)
        << status;
    EXPECT_EQ(ok("paradox_open_index_dir", R"({"gameKey":"eu4"})"), nlohmann::json(index_dir.string()).dump());
    EXPECT_EQ(error("paradox_uninstall", R"({"gameKey":"eu5","modFile":"Foo.mod"})"), "未知的 P社 游戏标识：eu5");
}

}
}
