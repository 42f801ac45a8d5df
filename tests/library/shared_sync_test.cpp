#include <gtest/gtest.h>

#include <fmt/format.h>

#include "library/game_mods.h"
#include "library/mod_analysis.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNewMods = 40;

// Two games whose mods folders hold only new mods: no record yet.
class SharedSync : public storage::test_support::StorageFixture {
protected:
    SharedSync()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        m_setup.context = m_context;
        std::vector<model::UserGame> games;
        for (auto const* id : {"one", "two"}) {
            model::UserGame game;
            game.id = id;
            game.name = id;
            game.mods_dir = mods(id).string();
            games.push_back(game);
            for (std::size_t mod = 0; mod < kNewMods; ++mod)
                m_tree.write((mods(id) / fmt::format("mod-{:02}", mod) / "Data" / "a.esp").string(), "x");
        }
        EXPECT_TRUE(storage::save_user_games(m_context, games));
    }
    fs::path mods(std::string const& id) const { return m_tree.path("mods-" + id); }

    ImportSetup m_setup;
};

TEST_F(SharedSync, TheListsSyncLeavesTheAnalysisNothingToSync)
{
    // One after another: the analysis finds the records the list left current.
    auto before = mods_folder_syncs_run();
    auto listed = get_game_mods(m_setup, "one", ModListDepth::Quick);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), kNewMods);
    auto analysed = analyze_game_mods(m_setup, "one");
    ASSERT_TRUE(analysed) << analysed.error();
    EXPECT_EQ(analysed->entries.size(), kNewMods);
    EXPECT_EQ(mods_folder_syncs_run() - before, 1u);
}

}
}
