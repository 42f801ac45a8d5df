// A delete is whole or not at all: killed at any moment, the mod is either
// still listed with every one of its files or gone, and the game keeps its
// originals.

#include <gtest/gtest.h>

#include "deploy/deploy_fixture.h"
#include "deploy/deploy_journal.h"
#include "library/mod_batch.h"
#include "library/mod_trash.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "support/crash_runner.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// Enough files that a delete makes many file calls, so that the kill points fall at different
// depths of the work. With orig.txt the mod holds 41 files.
constexpr int kModFiles = 40;

class ModDelete : public deploy::test_support::DeployFixture {
protected:
    void SetUp() override { fresh(); }

    // Builds the starting state from nothing: a game with one original file and an enabled mod
    // that covers it. It runs before each test and again before each kill round, so no round sees
    // what an earlier one left.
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
        // Proves that the mod really is deployed over the original. Without this, finding
        // "original" after a delete would say nothing.
        ASSERT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "mod orig");
    }

    // Goes through the batch entry point with the real mod lister, so enabling and deleting here
    // take the route of a batch action on one mod.
    Result<void> run(ModBatchAction action)
    {
        return run_mod_batch_action({m_context, ParadoxPassContext::from(m_machine), list_mod_entries}, "g1", {"a"}, action);
    }

    // What the next start does before any command.
    void restart()
    {
        // The crash rule is cleared first, otherwise the recovery itself could be hit by it.
        // Deploy journals are settled before the trashes, and each failure either step reports
        // fails the test without stopping it.
        m_layer.set_rule({});
        for (auto const& failure : deploy::settle_deploy_journals(m_context))
            ADD_FAILURE() << failure;
        for (auto const& failure : settle_mod_trashes(m_context))
            ADD_FAILURE() << failure;
    }

    // Counts regular files at any depth. A mod folder that is gone counts as 0; a whole one as 41.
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

TEST_F(ModDelete, ADeletedModGivesTheSpaceOfItsRecordBack)
{
    // A record of many files (here a long description stands for them) takes most of the file.
    write(mods() / "b/Data/b.txt", "b");
    {
        // The inner scope closes this handle before the delete runs, so the test itself does not
        // keep the database open while its size should shrink.
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        model::SidecarModMetadata record;
        record.description = std::string(std::size_t(4) << 20, 'd');
        ASSERT_TRUE(storage::upsert_sidecar(**db, "b", record));
    }
    // In SQLite's write-ahead mode new pages can sit in the "-wal" file before they reach the main
    // one, so both sizes are added. A file that does not exist counts as 0.
    auto const bytes = [&] {
        std::uintmax_t total = 0;
        for (auto const* suffix : {"", "-wal"}) {
            std::error_code error;
            auto size = fs::file_size(storage::sidecar_db_path(mods()).string() + suffix, error);
            total += error ? 0 : size;
        }
        return total;
    };
    // Makes sure the 4 MiB description really takes up space; otherwise the small size at the end
    // would prove nothing.
    ASSERT_GT(bytes(), std::uintmax_t(4) << 20);
    ASSERT_TRUE(run_mod_batch_action({m_context, ParadoxPassContext::from(m_machine), list_mod_entries}, "g1", {"b"},
        ModBatchAction::Delete));
    EXPECT_FALSE(fs::exists(mods() / "b"));
    EXPECT_FALSE(records().contains("b"));
    EXPECT_TRUE(records().contains("a"));
    // Deleting a row in SQLite normally leaves its pages in the file as free space. Falling below
    // 1 MiB therefore needs the pages to be handed back, not just the row removed.
    EXPECT_LT(bytes(), std::uintmax_t(1) << 20);
}

TEST_F(ModDelete, AKillAtAnyMomentLeavesTheModWholeOrGone)
{
    // One delete as it runs, for the count of its file calls.
    m_layer.reset();
    // The counter was reset after the set-up, so the number covers the delete alone. The same run
    // also shows the expected end state when nothing interrupts it.
    ASSERT_TRUE(run(ModBatchAction::Delete));
    int const calls = m_layer.calls();
    // More than 120 calls are needed for the ten kill points to lie well apart; a delete that made
    // only a few calls would be tried at nearly the same place again and again.
    ASSERT_GT(calls, 3 * kModFiles);
    EXPECT_FALSE(fs::exists(mods() / "a"));
    EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "original");

    int rounds = 0;
    for (int i = 1; i <= 10; ++i) {
        // Spreads the kills evenly and leaves out both ends: with 220 calls they fall at 20, 40
        // and so on up to 200.
        int const k = calls * i / 11;
        SCOPED_TRACE(fmt::format("killed at call {} of {}", k, calls));
        fresh();
        // Restarts the numbering after the set-up's own file calls, so that index k means the same
        // point as in the counted run.
        m_layer.reset();
        // The assertion demands that the crash really happened; a delete that ran through would
        // test no recovery.
        ASSERT_TRUE(korvel::test::crash_at(
            m_layer, [k](korvel::test::FileCallRecord const& call) { return call.index == k; },
            [&] { (void)run(ModBatchAction::Delete); }));
        ++rounds;
        restart();

        bool const listed = fs::exists(mods() / "a");
        if (listed) {
            // The 40 numbered files and orig.txt. The contents are compared too, because a file
            // that came back empty would still be counted.
            EXPECT_EQ(library_files(), kModFiles + 1);
            for (int f = 0; f < kModFiles; ++f)
                EXPECT_EQ(m_tree.read((mods() / fmt::format("a/Data/f{}.txt", f)).string()), fmt::format("file {}", f));
        } else {
            // A mod that is gone must leave neither its trash folder nor its record behind, or it
            // would be half deleted.
            EXPECT_FALSE(fs::exists(store() / kModTrashFolder / "g1"));
            EXPECT_FALSE(records().contains("a"));
        }
        // A listed mod may come back enabled or disabled, depending on where the kill fell. The
        // game's file has to agree with the record; a missing record or an unset flag counts as
        // disabled.
        auto const enabled = records().contains("a") && records().at("a").enabled.value_or(false);
        EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), enabled ? "mod orig" : "original");

        // Whatever the kill left is deleted whole by the next try.
        if (listed) {
            ASSERT_TRUE(run(ModBatchAction::Delete));
            EXPECT_FALSE(fs::exists(mods() / "a"));
            EXPECT_EQ(m_tree.read((game() / "Data/orig.txt").string()), "original");
        }
        // Holds on both paths: after the recovery, or after the second delete, no file the mod had
        // deployed may remain in the game.
        for (int f = 0; f < kModFiles; ++f)
            EXPECT_FALSE(fs::exists(game() / fmt::format("Data/f{}.txt", f)));
    }
    EXPECT_EQ(rounds, 10);
}

}
}

#include "platform/process.h"

namespace korvel::library {
namespace {

// Set for the inner run alone. It tells the test that it is already inside the namespace, which
// also keeps it from starting itself again without end.
constexpr std::string_view kInMountNamespace = "KORVEL_TEST_IN_MOUNT_NAMESPACE";

// Starts a program and waits for its outcome. A result without a value means it gave no outcome at
// all, while a non-zero exit code is an ordinary outcome, so callers check both.
Result<platform::ProcessOutcome> run_program(
    std::string program, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {})
{
    platform::ProcessRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    request.extra_env = std::move(env);
    return platform::run_process(request);
}

// A file system mounted inside a mod stops its delete before anything moves,
// and one mounted inside a trash entry (after a delete was cut off) is left
// there with a warning while the game's operations go on. Mounts are made in
// a private mount namespace, so nothing of the machine is touched.
TEST_F(ModDelete, AMountPointInsideAModOrItsTrashEntryLocksNothing)
{
    // The test runs in two layers. Without the variable it acts as a launcher: it probes for the
    // right to make a namespace, starts this same binary inside one and judges the output. The
    // code after this block runs in the inner process.
    if (!std::getenv(kInMountNamespace.data())) {
        auto probe = run_program("unshare", {"-r", "-m", "true"});
        if (!probe || probe->exit_code != 0)
            GTEST_SKIP() << "unshare -m is not permitted here, so no file system can be mounted for this test";
        auto self = fs::read_symlink("/proc/self/exe");
        // The "-r" option maps the user to root inside a new user namespace, which is what allows
        // the mounts. The filter repeats this test's name and must be changed along with it.
        auto inner = run_program("unshare",
            {"-r", "-m", self.string(), "--gtest_filter=ModDelete.AMountPointInsideAModOrItsTrashEntryLocksNothing"},
            {{std::string(kInMountNamespace), "1"}});
        ASSERT_TRUE(inner) << inner.error();
        EXPECT_EQ(inner->exit_code, 0) << inner->stdout_bytes << inner->stderr_bytes;
        // The exit code is not enough: it is also 0 when the filter matches no test or the inner
        // test is skipped. This line requires one test that really passed.
        EXPECT_NE(inner->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << inner->stdout_bytes;
        return;
    }
    auto const mount = mods() / "a/Data/mnt";
    fs::create_directories(mount);
    auto mounted = run_program("mount", {"-t", "tmpfs", "none", mount.string()});
    ASSERT_TRUE(mounted && mounted->exit_code == 0) << (mounted ? mounted->stderr_bytes : mounted.error());
    write(mount / "mounted.txt", "on another file system");

    auto deleted = run(ModBatchAction::Delete);
    // The error names both the mod and the mount point, so the user can find what to unmount.
    EXPECT_EQ(deleted ? "<deleted>" : deleted.error(), "a: 模组里有另一个文件系统的挂载点，无法删除：" + mount.string());
    EXPECT_EQ(m_tree.read((mount / "mounted.txt").string()), "on another file system");
    // An ordinary file beside the mount is still in its place, so the check came before any part
    // of the mod was moved.
    EXPECT_TRUE(fs::exists(mods() / "a/Data/f0.txt"));

    // A delete cut off after its rename, with a file system mounted in the trash since.
    auto const entry = store() / "mod-trash/g1/1-2-3";
    fs::create_directories(entry);
    // Built by hand to look like a delete that had already moved its mod: the note names the mods
    // folder and the mod, and the "mod" folder holds the moved content.
    write(entry / "delete.json", R"({"modsDir":")" + mods().string() + R"(","fileName":"gone"})");
    fs::create_directories(entry / "mod/mnt");
    auto trapped = run_program("mount", {"-t", "tmpfs", "none", (entry / "mod/mnt").string()});
    ASSERT_TRUE(trapped && trapped->exit_code == 0);
    // Each failure that settling returns fails the test, so the entry that cannot be removed must
    // not come back as one.
    restart();
    EXPECT_TRUE(fs::exists(entry / "mod/mnt"));
    write(mods() / "b/x.txt", "b");
    // Enabling another mod of the same game shows that the stuck entry does not block later
    // operations.
    auto switched = run_mod_batch_action(
        {m_context, ParadoxPassContext::from(m_machine), list_mod_entries}, "g1", {"b"}, ModBatchAction::Enable);
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(m_tree.read((game() / "x.txt").string()), "b");
}

}
}
