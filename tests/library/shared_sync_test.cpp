#include <gtest/gtest.h>

#include <future>
#include <latch>

#include <fmt/format.h>

#include "deploy/persisted_conflicts.h"
#include "library/game_mods.h"
#include "library/mod_analysis.h"
#include "library/mod_profile_store.h"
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

TEST_F(SharedSync, TheScreensFirstRequestsRecordANewFolderOnce)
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

    // All at once, as the mods screen asks on opening: one sync, and every
    // answer made from what it recorded.
    before = mods_folder_syncs_run();
    std::latch start(4);
    auto at_once = [&](auto request) {
        return std::async(std::launch::async, [&start, request] {
            start.arrive_and_wait();
            return request();
        });
    };
    auto list = at_once([&] { return get_game_mods(m_setup, "two", ModListDepth::Quick); });
    auto analysis = at_once([&] { return analyze_game_mods(m_setup, "two"); });
    auto profiles = at_once([&] { return list_mod_profiles(m_context, "two", no_mod_entries); });
    auto conflicts = at_once([&] { return deploy::read_persisted_conflicts(m_context, "two"); });
    auto list_answer = list.get();
    auto analysis_answer = analysis.get();
    ASSERT_TRUE(list_answer) << list_answer.error();
    ASSERT_TRUE(analysis_answer) << analysis_answer.error();
    auto profiles_answer = profiles.get();
    auto conflicts_answer = conflicts.get();
    EXPECT_TRUE(profiles_answer) << profiles_answer.error();
    EXPECT_TRUE(conflicts_answer) << conflicts_answer.error();
    EXPECT_EQ(list_answer->size(), kNewMods);
    EXPECT_EQ(analysis_answer->entries.size(), kNewMods);
    EXPECT_EQ(mods_folder_syncs_run() - before, 1u);
    EXPECT_EQ(storage::load_all_sidecars(mods("two"), "two")->size(), kNewMods);
}

}
}
