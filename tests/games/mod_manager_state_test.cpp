/*
 * Builds the manager's whole state from a temporary store and checks its folders, its diagnostics,
 * its game summaries and its failure path. The runtime probe is a counting stub, so the tests can
 * tell whether and how often diagnostics ran.
 */
#include "games/mod_manager_state.h"

#include "model/codecs.h"
#include "storage/game_registry.h"
#include "storage/storage_fixture.h"

namespace korvel::games {
namespace {

using namespace storage;

namespace fs = std::filesystem;

class ModManagerStateTest : public storage::test_support::StorageFixture {
protected:
    void SetUp() override { m_env[std::string(kStorageDirEnv)] = m_tree.path("store").string(); }

    RuntimeProbe counting_probe()
    {
        // Captures the fixture, so the probe must not outlive the test that made it.
        return [this] {
            ++m_probes;
            model::RuntimeDiagnostics d;
            d.dotnet_available = true;
            d.runtimes = {"Microsoft.WindowsDesktop.App 8.0.1 [/x]"};
            return d;
        };
    }
    int m_probes = 0;
};

TEST_F(ModManagerStateTest, FoldersDiagnosticsAndEveryGameInRegistryOrder)
{
    model::UserGame b;
    b.id = "b";
    b.name = "Bee";
    b.mods_dir = m_tree.path("mods-b").string();
    b.mod_order = {"z", "y"};
    model::UserGame a;
    a.id = "a";
    a.name = "Ay";
    // Saved as b then a; sorting by id or by name would turn this around, so the checks below
    // prove that registry order is kept.
    ASSERT_TRUE(save_user_games(m_context, {b, a}).has_value());
    fs::create_directories(m_tree.path("mods-b"));

    auto state = build_mod_manager_state(m_context, counting_probe());
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_FALSE(state->is_windows);
    EXPECT_EQ(state->app_data_dir, app_data().string());
    EXPECT_EQ(state->backup_dir, m_tree.path("store/backups").string());
    EXPECT_TRUE(state->runtime_diagnostics.dotnet_available);
    EXPECT_EQ(m_probes, 1);
    ASSERT_EQ(state->games.size(), 2u);
    EXPECT_EQ(state->games[0].id, "b");
    EXPECT_EQ(state->games[0].load_order, b.mod_order);
    EXPECT_EQ(state->games[1].name, "Ay");
    // Summaries only: no game's sidecar database is opened.
    EXPECT_FALSE(fs::exists(m_tree.path("mods-b/.mod-manager.db")));

    auto text = json::write_compact(*state);
    // rfind with position 0 tests for a prefix, which fixes the key names and their order at the
    // start of the JSON.
    EXPECT_EQ(text.rfind("{\"isWindows\":false,\"appDataDir\":", 0), 0u) << text;
}

TEST_F(ModManagerStateTest, EmptyRegistryAndUnreadableRegistry)
{
    auto empty = build_mod_manager_state(m_context, counting_probe());
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->games.empty());

    // Valid JSON of the wrong shape, a number where the list belongs, must be reported with its
    // position instead of read as an empty registry.
    write(app_data() / kUserGamesFile, "{\"games\": 5}");
    m_probes = 0;
    auto broken = build_mod_manager_state(m_context, counting_probe());
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    // A broken registry ends the build before the probe is run.
    EXPECT_EQ(m_probes, 0);
}

}
}
