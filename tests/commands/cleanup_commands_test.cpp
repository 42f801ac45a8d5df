/*
 * Drives the commands that remove leftover sidecar data and empty folders, and compares their
 * complete answers. The fixture registers one game, `g`, in the stored game list, with its game
 * and mods folders inside a temp tree, before the dispatcher is made. Tests then lay out folders
 * and sidecar records, call a command and look at both the answer and the disk. Answers and
 * failures are reduced to one string, so a single comparison covers both.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "call_helper.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The clean-up commands through the real dispatcher, over a temp tree.
class CleanupCommands : public ::testing::Test {
protected:
    CleanupCommands()
    {
        m_machine.environment().set("HOME", m_tree.path("home").string());
        m_machine.environment().set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        // The game's folders need not exist for it to be registered; the constructor creates only
        // the mods folder, and a test adds what it needs below `game`.
        nlohmann::ordered_json g {{"id", "g"}, {"name", "g"}, {"launcherHint", ""}, {"launchLevel", 0},
            {"modStorageKey", nullptr}, {"modManagementMode", "qv_legacy"}, {"executableHint", ""},
            {"defaultModPath", nullptr}, {"defaultSavePath", nullptr}, {"description", ""}, {"notes", ""},
            {"installDir", m_tree.path("game").string()}, {"modsDir", m_tree.path("mods").string()},
            {"savesDir", nullptr}, {"coverImagePath", nullptr}, {"modOrder", nlohmann::json::array()}};
        m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/user_games.json",
            nlohmann::ordered_json {{"games", {g}}}.dump());
        fs::create_directories(m_tree.path("mods"));
        m_port = make_dispatcher(m_events, m_machine);
    }

    // The prefix keeps a failure from passing as a success with the same text.
    std::string answer(std::string const& name, nlohmann::json const& body, CallOrigin origin = CallOrigin::Page)
    {
        auto got = test::call(*m_port, name, body.dump(), origin);
        return (got.is_error() ? "error: " : "") + got.body;
    }

    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(CleanupCommands, OrphanCleanUpIsTheBackEndsAndTakesTheGamesLock)
{
    // Sent as the page's call, this is refused although its arguments are complete; the same
    // command is accepted below from the back end.
    EXPECT_EQ(answer("cleanup_orphan_sidecars", {{"gameId", "g"}, {"cleanGameRoot", true}}),
        "error: Command cleanup_orphan_sidecars not allowed by ACL");
    // `cleanGameRoot` has no default: leaving it out and passing null are both refused. Searching
    // backwards from position 0 tests only how the message starts.
    for (auto const& body : {nlohmann::json {{"gameId", "g"}}, nlohmann::json {{"gameId", "g"}, {"cleanGameRoot", nullptr}}})
        EXPECT_EQ(answer("cleanup_orphan_sidecars", body, CallOrigin::Backend)
                      .rfind("error: invalid args `cleanGameRoot` for command `cleanup_orphan_sidecars`", 0),
            0u)
            << body.dump();
    test::LogCapture logs;
    auto logger = log::get("korvel_lib::mod_manager");
    auto const old_level = logger->level();
    // The lock can be seen from here only through its log line, so the level is lowered to debug
    // for the call and put back afterwards for the tests that follow.
    logger->set_level(spdlog::level::debug);
    EXPECT_EQ(answer("cleanup_orphan_sidecars", {{"gameId", "g"}, {"cleanGameRoot", false}}, CallOrigin::Backend),
        R"({"sidecarRemoved":0,"modOrderRemoved":0,"backupDirsRemoved":0,"residualFilesRemoved":0})");
    logger->set_level(old_level);
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "game_write_lock: acquired game_id=g, operation=cleanup_orphan_sidecars"));
    EXPECT_EQ(answer("cleanup_orphan_sidecars", {{"gameId", "nobody"}, {"cleanGameRoot", true}}, CallOrigin::Backend),
        "error: 未找到对应的游戏。");
}

TEST_F(CleanupCommands, EmptyFoldersAreScannedAndDeletedByPath)
{
    // `keep.txt` keeps `Data` from being empty, so the scan reports its two subfolders and not
    // `Data` itself.
    fs::create_directories(m_tree.path("game/Data/empty"));
    fs::create_directories(m_tree.path("game/Data/gone"));
    m_tree.write("game/Data/keep.txt", "x");
    auto const empty = m_tree.path("game/Data/empty").string();
    auto const gone = m_tree.path("game/Data/gone").string();
    nlohmann::json const both {empty, gone};
    EXPECT_EQ(answer("scan_empty_folders", {{"rootPath", m_tree.path("game").string()}}), both.dump());
    // The game's scan offers only what an enable made.
    EXPECT_EQ(answer("scan_game_empty_folders", {{"gameId", "g"}}), "[]");
    {
        // The inner block closes the database before the next command runs. The record lists both
        // folders as created for mod `m`, which is what makes the game's scan report them.
        auto db = storage::open_sidecar_db(m_tree.path("mods")).value();
        model::SidecarModMetadata record;
        record.created_dirs = {empty, gone};
        ASSERT_TRUE(storage::upsert_sidecar(*db, "m", record));
    }
    m_tree.write("mods/m", "a mod");
    EXPECT_EQ(answer("scan_game_empty_folders", {{"gameId", "g"}}), both.dump());
    EXPECT_EQ(answer("scan_empty_folders", {{"rootPath", m_tree.path("missing").string()}}), "error: 路径不存在。");
    EXPECT_EQ(answer("scan_empty_folders", {{"rootPath", m_tree.path("game/Data/keep.txt").string()}}),
        "error: 路径不是目录。");
    EXPECT_EQ(answer("scan_game_empty_folders", {{"gameId", "nobody"}}), "error: 未找到对应的游戏。");

    // One of the two listed folders is already gone when the delete runs. It is passed over
    // without an error, and the message counts only the folder that was really removed.
    fs::remove(gone);
    EXPECT_EQ(answer("delete_empty_folders", {{"paths", both}}), R"({"message":"已清理 1 个空文件夹。","path":null})");
    EXPECT_FALSE(fs::exists(empty));
    // An empty list is valid and reports zero.
    EXPECT_EQ(answer("delete_empty_folders", {{"paths", nlohmann::json::array()}}),
        R"({"message":"已清理 0 个空文件夹。","path":null})");
}

}
}
