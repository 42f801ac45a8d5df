#include <gtest/gtest.h>

#include "call_helper.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

// The storage commands through the real dispatcher, with the home, config
// folder and storage root in a temp tree.
class StorageCommands : public ::testing::Test {
protected:
    StorageCommands()
    {
        m_env.set("HOME", m_tree.path("home").string());
        m_env.set("XDG_CONFIG_HOME", m_tree.path("config").string());
        m_env.set("XDG_DATA_HOME", m_tree.path("home/.local/share").string());
        m_env.set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        m_port = make_dispatcher(m_events);
    }

    fs::path app_data() const { return m_tree.path("config/com.velmar.mod/rezizer-edo-vezovav"); }

    test::Answered call(std::string const& name, std::string const& body = "{}", CallOrigin origin = CallOrigin::Page)
    {
        return test::call(*m_port, name, body, origin);
    }

    test::TempTree m_tree;
    test::ScopedEnv m_env;
    test::RecordingEventSink m_events;
    std::unique_ptr<CommandPort> m_port;
};

TEST_F(StorageCommands, ModManagerStateListsTheRegisteredGames)
{
    m_tree.write("config/com.velmar.mod/rezizer-edo-vezovav/user_games.json",
        R"({"games":[{"id":"g1","name":"One","launcherHint":"","launchLevel":0,"modStorageKey":null,)"
        R"("modManagementMode":"qv_legacy","executableHint":"","defaultModPath":null,"defaultSavePath":null,)"
        R"("description":"","notes":"","installDir":null,"modsDir":null,"savesDir":null,"coverImagePath":null,"modOrder":[]}]})");
    auto answer = call("get_mod_manager_state");
    ASSERT_FALSE(answer.is_error()) << answer.body;
    auto state = nlohmann::json::parse(answer.body);
    EXPECT_EQ(state["isWindows"], false);
    EXPECT_EQ(state["appDataDir"], app_data().string());
    EXPECT_EQ(state["backupDir"], m_tree.path("root/backups").string());
    EXPECT_EQ(state["runtimeDiagnostics"]["isWindows"], false);
    ASSERT_EQ(state["games"].size(), 1u);
    EXPECT_EQ(state["games"][0]["id"], "g1");
    EXPECT_EQ(state["games"][0]["status"], "missing");
}

TEST_F(StorageCommands, LegacyImportAnswersItsMessageAndPath)
{
    m_tree.write("old/Storage/configs/Foo.json", "{}");
    m_tree.write("old/Storage/mods/Foo/a.pak", "a");
    auto answer = call("import_legacy_storage", nlohmann::json { { "sourcePath", m_tree.path("old/Storage").string() } }.dump());
    ASSERT_FALSE(answer.is_error()) << answer.body;
    nlohmann::json const expected { { "message", "已导入旧盒子 Storage：配置 1 项，模组资源 1 项。" },
        { "path", m_tree.path("root").string() } };
    EXPECT_EQ(answer.body, expected.dump());
    auto missing = call("import_legacy_storage", R"({"sourcePath":"/nowhere/at/all"})");
    EXPECT_TRUE(missing.is_error());
    EXPECT_EQ(missing.body, "旧盒子 Storage 目录不存在。");
}

TEST_F(StorageCommands, OpenPathRefusesWhatDoesNotExist)
{
    auto answer = call("open_path_in_file_manager", nlohmann::json { { "path", m_tree.path("nothing").string() } }.dump());
    EXPECT_TRUE(answer.is_error());
    EXPECT_EQ(answer.body, "目标路径不存在。");
}

}
}
