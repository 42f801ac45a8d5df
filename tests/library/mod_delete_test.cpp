// A delete is whole or not at all: killed at any moment, the mod is either
// still listed with every one of its files or gone, and the game keeps its
// originals.

#include <gtest/gtest.h>

#include "deploy/deploy_fixture.h"
#include "deploy/deploy_journal.h"
#include "library/mod_batch.h"
#include "library/mod_trash.h"
#include "storage/game_registry.h"
#include "support/crash_runner.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;
using deploy::test_support::DeployFixture;

constexpr int kModFiles = 40;

class ModDelete : public DeployFixture {
protected:
    void SetUp() override { fresh(); }

    void fresh()
    {
        m_layer.reset();
        reset_dirs();
        write(game() / "run.sh", "#!/bin/sh\n");
        write(game() / "Data/orig.txt", "original");
        write(mods() / "a/Data/orig.txt", "mod orig");
        for (int i = 0; i < kModFiles; ++i)
            write(mods() / fmt::format("a/Data/f{}.txt", i), fmt::format("file {}", i));
        model::UserGame g;
        g.id = "g1";
        g.name = "Game";
        g.install_dir = game().string();
        g.mods_dir = mods().string();
        g.executable_hint = "run.sh";
        g.mod_order = {"a"};
        ASSERT_TRUE(storage::save_user_games(m_context, {g}));
        ASSERT_TRUE(run(ModBatchAction::Enable));
        ASSERT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "mod orig");
    }

    Result<void> run(ModBatchAction action)
    {
        return run_mod_batch_action({m_context, ParadoxPassContext::from(m_machine), list_mod_entries}, "g1", {"a"}, action);
    }

    // What the next start does before any command.
    void restart()
    {
        m_layer.set_rule({});
        for (auto const& failure : deploy::settle_deploy_journals(m_context))
            ADD_FAILURE() << failure;
        for (auto const& failure : settle_mod_trashes(m_context))
            ADD_FAILURE() << failure;
    }

    int library_files()
    {
        int count = 0;
        if (!fs::exists(mods() / "a"))
            return 0;
        for (auto const& entry : fs::recursive_directory_iterator(mods() / "a"))
            count += entry.is_regular_file();
        return count;
    }
};

TEST_F(ModDelete, AKillAtAnyMomentLeavesTheModWholeOrGone)
{
    // One delete as it runs, for the count of its file calls.
    m_layer.reset();
    ASSERT_TRUE(run(ModBatchAction::Delete));
    int const calls = m_layer.calls();
    ASSERT_GT(calls, 3 * kModFiles);
    EXPECT_FALSE(fs::exists(mods() / "a"));
    EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "original");

    int rounds = 0;
    for (int i = 1; i <= 10; ++i) {
        int const k = calls * i / 11;
        SCOPED_TRACE(fmt::format("killed at call {} of {}", k, calls));
        fresh();
        m_layer.reset();
        ASSERT_TRUE(korvel::test::crash_at(
            m_layer, [k](korvel::test::FileCallRecord const& call) { return call.index == k; },
            [&] { (void)run(ModBatchAction::Delete); }));
        ++rounds;
        restart();

        bool const listed = fs::exists(mods() / "a");
        if (listed) {
            EXPECT_EQ(library_files(), kModFiles + 1);
            for (int f = 0; f < kModFiles; ++f)
                EXPECT_EQ(m_tree.read((mods() / fmt::format("a/Data/f{}.txt", f)).string()), fmt::format("file {}", f));
        } else {
            EXPECT_FALSE(fs::exists(store() / kModTrashFolder / "g1"));
            EXPECT_FALSE(records().contains("a"));
        }
        auto const enabled = records().contains("a") && records().at("a").enabled.value_or(false);
        EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), enabled ? "mod orig" : "original");

        // Whatever the kill left is deleted whole by the next try.
        if (listed) {
            ASSERT_TRUE(run(ModBatchAction::Delete));
            EXPECT_FALSE(fs::exists(mods() / "a"));
            EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "original");
        }
        for (int f = 0; f < kModFiles; ++f)
            EXPECT_FALSE(fs::exists(game() / fmt::format("Data/f{}.txt", f)));
    }
    EXPECT_EQ(rounds, 10);
}

}
}
