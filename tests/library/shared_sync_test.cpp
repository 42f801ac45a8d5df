/*
 * Counts how often a mods folder is reconciled with its stored records when several readers need
 * them. The fixture registers two games whose folders hold mods without records, so the first
 * reader has real work to do. Tests read mods_folder_syncs_run() before and after a sequence of
 * requests and compare the difference, which keeps earlier syncs in the same process out of the
 * result. The last test follows the progress reports of a first index instead.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "deploy/persisted_conflicts.h"
#include "library/game_mods.h"
#include "library/mod_list.h"
#include "library/mod_profile_store.h"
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
        // Set before the context is used, so that the registry saved below lands in the temp tree.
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
        // EXPECT and not ASSERT, because a failed ASSERT returns from the function and a
        // constructor does not allow that form of return.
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
    // The one sync belongs to the list request; the analysis added none.
    EXPECT_EQ(mods_folder_syncs_run() - before, 1u);
}

TEST_F(SharedSync, TheScreensFirstRequestsShareOneSync)
{
    // The four requests the mods screen makes on opening, at once, on a folder
    // of new mods: one reconciliation, and every answer holds all of them.
    auto before = mods_folder_syncs_run();
    // Holds the threads back until all four have arrived, so that the requests overlap. The number
    // has to match the threads started below: with fewer, arrive_and_wait would never return.
    std::latch start(4);
    // Starting as failures, the results show up a request that never stored its answer. Each
    // thread writes only its own variable, so no lock is needed.
    Result<std::vector<model::ModListEntry>> listed = fail_text("not run");
    Result<model::GameModsAnalysis> analysed = fail_text("not run");
    Result<std::vector<model::ModProfileSummary>> profiles = fail_text("not run");
    Result<std::vector<model::ModConflict>> conflicts = fail_text("not run");
    {
        // The jthreads join when this block ends; the results may be read only after that.
        std::vector<std::jthread> requests;
        requests.emplace_back([&] {
            start.arrive_and_wait();
            listed = get_game_mods(m_setup, "one", ModListDepth::Quick);
        });
        requests.emplace_back([&] {
            start.arrive_and_wait();
            analysed = analyze_game_mods(m_setup, "one");
        });
        // This request and the next get the bare context and not m_setup, and must still share the
        // sync of the other two.
        requests.emplace_back([&] {
            start.arrive_and_wait();
            profiles = list_mod_profiles(m_context, "one");
        });
        requests.emplace_back([&] {
            start.arrive_and_wait();
            conflicts = deploy::read_persisted_conflicts(m_context, "one");
        });
    }
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_TRUE(analysed) << analysed.error();
    ASSERT_TRUE(profiles) << profiles.error();
    ASSERT_TRUE(conflicts) << conflicts.error();
    EXPECT_EQ(listed->size(), kNewMods);
    EXPECT_EQ(analysed->entries.size(), kNewMods);
    EXPECT_EQ(mods_folder_syncs_run() - before, 1u);
}

TEST_F(SharedSync, ADeepListSyncsOnlyAFolderWithNewEntries)
{
    // Leaves records for all 40 mods, so that the deep list below starts from a current folder.
    ASSERT_TRUE(get_game_mods(m_setup, "one", ModListDepth::Quick));
    auto before = mods_folder_syncs_run();
    auto deep = get_game_mods(m_setup, "one", ModListDepth::Deep);
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->size(), kNewMods);
    EXPECT_EQ(mods_folder_syncs_run() - before, 0u);

    m_tree.write((mods("one") / "mod-new" / "a.esp").string(), "x");
    deep = get_game_mods(m_setup, "one", ModListDepth::Deep);
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->size(), kNewMods + 1);
    // "before" was not read again: the total is still one, none for the unchanged folder and one
    // for the folder with mod-new.
    EXPECT_EQ(mods_folder_syncs_run() - before, 1u);
}

TEST_F(SharedSync, TheFirstIndexTellsItsProgressInOrderUpToTheTotal)
{
    // More new mods than one batch holds: the index reports after each commit.
    constexpr std::size_t kMany = 130;
    // The constructor already made mod-00 to mod-39; this adds mod-040 to mod-129, which brings
    // the folder to 130 mods.
    for (std::size_t mod = kNewMods; mod < kMany; ++mod)
        m_tree.write((mods("two") / fmt::format("mod-{:03}", mod) / "a.esp").string(), "x");
    std::vector<IndexProgress> told;
    std::vector<std::size_t> recorded_then;
    // Runs in the middle of indexing and loads the records again from the database, so it sees
    // only what has been committed. A load that fails is noted as 0 and then no longer matches the
    // reported number.
    m_setup.index_progress = [&](IndexProgress const& progress) {
        told.push_back(progress);
        auto records = storage::load_all_sidecars(mods("two"), "two");
        recorded_then.push_back(records ? records->size() : 0);
    };
    auto listed = get_game_mods(m_setup, "two", ModListDepth::Quick);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), kMany);
    // At least three reports: the opening one at 0, one or more in between, and the last at 130.
    // The exact number is left open, as it depends on the batch size.
    ASSERT_GE(told.size(), 3u);
    for (std::size_t index = 0; index < told.size(); ++index) {
        EXPECT_EQ(told[index].game_id, "two");
        EXPECT_EQ(told[index].total, kMany);
        // What is told is committed: a reader beside the index sees as many records.
        EXPECT_EQ(recorded_then[index], told[index].indexed);
        if (index > 0) {
            // Strictly greater: a report that repeats the earlier count is a failure too.
            EXPECT_GT(told[index].indexed, told[index - 1].indexed);
        }
    }
    EXPECT_EQ(told.front().indexed, 0u);
    EXPECT_EQ(told.back().indexed, kMany);

    // A folder whose records are current has nothing to index and tells nothing.
    told.clear();
    ASSERT_TRUE(get_game_mods(m_setup, "two", ModListDepth::Deep));
    EXPECT_TRUE(told.empty());
}

}
}
