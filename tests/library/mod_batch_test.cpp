/*
 * Drives the enabling, disabling and deleting of mods against folders on disk and compares what
 * each action leaves behind in four places: the mods folder, the sidecar records, the load order
 * in the game registry and the game folder. A fixture test starts from fresh_game, lays out mod
 * folders and records, acts through run or a neighbouring entry point, then reads the state back
 * with entries, record_state and order. Because these helpers read again on each call, a test can
 * check after every step. Further tests count file calls and record reads, or run switches,
 * listings and mode changes on several threads. The plain tests take pure helpers such as task ids
 * and action text without any folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "deploy/deploy_fixture.h"
#include "deploy/environment.h"
#include "deploy/install_modes.h"
#include "library/game_mods.h"
#include "library/mod_detail.h"
#include "library/mod_batch.h"
#include "library/mod_operations.h"
#include "library/mod_profile_store.h"
#include "library/mod_reorder.h"
#include "library/profile_restore.h"
#include "storage/desktop_settings.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"
#include "support/folder_watch.h"
#include "support/tencent_mock.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// The game "g1" in the registry, with an install folder holding its
// executable and a mods folder; a second game that must never change.
class ModBatch : public deploy::test_support::DeployFixture {
protected:
    // Gives each test an empty load order to start from. A test whose mods need a place in the
    // order calls fresh_game again, which throws this first setup away.
    void SetUp() override { fresh_game({}); }

    // Can be called repeatedly within one test, as the table loop does for each case. It returns
    // void because ASSERT_TRUE does not compile in a function that returns a value.
    void fresh_game(std::vector<std::string> const& order)
    {
        reset_dirs();
        // Enabling refuses to start unless the game's launch file exists, so without this script
        // every enable would end in the preparation error checked further down.
        write(game() / "run.sh", "#!/bin/sh\n");
        model::UserGame g;
        g.id = "g1";
        g.name = "Game";
        g.install_dir = game().string();
        g.mods_dir = mods().string();
        g.executable_hint = "run.sh";
        g.mod_order = order;
        model::UserGame other;
        other.id = "other";
        other.name = "Other";
        other.mod_order = {"kept"};
        // Both games sit in the same saved list, so a batch that wrote its order to the wrong
        // game, or dropped the other one while saving, shows up in order("other").
        ASSERT_TRUE(storage::save_user_games(m_context, {g, other}));
    }

    ModBatchContext context() { return {m_context, ParadoxPassContext::from(m_machine), list_mod_entries}; }

    // Success carries no text here. Tests that need the message of a successful action call
    // batch_update_mods or the toggle instead.
    Result<void> run(std::vector<std::string> const& names, ModBatchAction action)
    {
        return run_mod_batch_action(context(), "g1", names, action);
    }

    // Loads the registry anew on each call, so it shows what was saved and not what a batch held
    // in memory.
    std::vector<std::string> order(std::string const& id = "g1")
    {
        auto games = storage::load_user_games(m_context);
        // A failed load is reported but does not stop the helper: value_or supplies an empty list
        // and the result becomes "<missing>".
        EXPECT_TRUE(games) << games.error();
        for (auto const& g : games.value_or(std::vector<model::UserGame> {}))
            if (g.id == id)
                return g.mod_order;
        // A marker that differs from an empty vector, so a game that is gone can't pass for a game
        // without an order.
        return {"<missing>"};
    }

    // The mods folder's entries, without the manager's own.
    std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(mods())) {
            auto name = entry.path().filename().string();
            // The prefix test also drops files whose names merely begin with the database's name,
            // not just the database itself.
            if (!name.starts_with(storage::kSidecarDbFileName) && name != "metadata" && name != "conflicts")
                names.push_back(name);
        }
        // Directory iteration has no defined order, and the tests compare against fixed lists.
        std::ranges::sort(names);
        return names;
    }

    // Enabled flag of a record, or none without one.
    std::optional<bool> record_state(std::string const& key)
    {
        // Takes the plain key, "a" even while the folder is called "a.disabled". No record gives
        // nullopt, whereas a record without an enabled value counts as false, so the two stay
        // distinguishable.
        auto all = records();
        auto it = all.find(key);
        if (it == all.end())
            return std::nullopt;
        return it->second.enabled.value_or(false);
    }
};

// Where mod "a" lies before the action: as "a", as "a.disabled", under both names, or nowhere.
enum class Disk { Plain,
    Disabled,
    Both,
    Missing };

// Covers all 24 combinations of record or none, three actions and four disk states. The main split
// is in disabling: a mod with a record keeps its folder name and only its record changes, while a
// mod without one is switched off by renaming "a" to "a.disabled". Enabling "a.disabled" renames
// the folder to "a" in both halves.
TEST_F(ModBatch, EveryStateOfAModUnderEveryAction)
{
    using A = ModBatchAction;
    using V = std::vector<std::string>;
    // The order before each case is {sent, "z"}, so order_after shows whether the entry was
    // renamed in place, removed or left. Sending "a.disabled" to disable a recorded mod, for
    // example, turns {"a.disabled", "z"} into {"a", "z"} although the folder keeps its suffix.
    struct Case {
        bool record;
        A action;
        Disk disk;
        std::string sent;
        std::string error; // empty: success
        V after;
        std::optional<bool> record_after;
        V order_after;
        bool deployed;
    };
    // Given for enable and disable when neither folder exists. Delete treats that state as success
    // and still drops the record and the order entry.
    std::string const skip = "跳过 a：源文件不存在";
    // In the row that fails with a name conflict, a mod without a record would have to be renamed
    // to "a.disabled", which is already there. Both folders and the order {"a", "z"} therefore
    // stay as they were. With a record the same disk state succeeds, since no rename is needed.
    Case const cases[] = {
        {true, A::Enable, Disk::Plain, "a", "", {"a"}, true, {"a", "z"}, true},
        {true, A::Enable, Disk::Disabled, "a.disabled", "", {"a"}, true, {"a", "z"}, true},
        {true, A::Enable, Disk::Both, "a", "", {"a", "a.disabled"}, true, {"a", "z"}, true},
        {true, A::Enable, Disk::Missing, "a", skip, {}, false, {"a", "z"}, false},
        {true, A::Disable, Disk::Plain, "a", "", {"a"}, false, {"a", "z"}, false},
        {true, A::Disable, Disk::Disabled, "a.disabled", "", {"a.disabled"}, false, {"a", "z"}, false},
        {true, A::Disable, Disk::Both, "a", "", {"a", "a.disabled"}, false, {"a", "z"}, false},
        {true, A::Disable, Disk::Missing, "a", skip, {}, true, {"a", "z"}, false},
        {true, A::Delete, Disk::Plain, "a", "", {}, std::nullopt, {"z"}, false},
        {true, A::Delete, Disk::Disabled, "a.disabled", "", {}, std::nullopt, {"z"}, false},
        {true, A::Delete, Disk::Both, "a", "", {"a.disabled"}, std::nullopt, {"z"}, false},
        {true, A::Delete, Disk::Missing, "a", "", {}, std::nullopt, {"z"}, false},
        // Without a record the enable's deployment makes one.
        {false, A::Enable, Disk::Plain, "a", "", {"a"}, true, {"a", "z"}, true},
        {false, A::Enable, Disk::Disabled, "a.disabled", "", {"a"}, true, {"a", "z"}, true},
        {false, A::Enable, Disk::Both, "a", "", {"a", "a.disabled"}, true, {"a", "z"}, true},
        {false, A::Enable, Disk::Missing, "a", skip, {}, std::nullopt, {"a", "z"}, false},
        {false, A::Disable, Disk::Plain, "a", "", {"a.disabled"}, std::nullopt, {"a.disabled", "z"}, false},
        {false, A::Disable, Disk::Disabled, "a.disabled", "", {"a.disabled"}, std::nullopt, {"a.disabled", "z"}, false},
        {false, A::Disable, Disk::Both, "a", "a: 禁用后文件名冲突：a.disabled", {"a", "a.disabled"}, std::nullopt,
            {"a", "z"}, false},
        {false, A::Disable, Disk::Missing, "a", skip, {}, std::nullopt, {"a", "z"}, false},
        {false, A::Delete, Disk::Plain, "a", "", {}, std::nullopt, {"z"}, false},
        {false, A::Delete, Disk::Disabled, "a.disabled", "", {}, std::nullopt, {"z"}, false},
        {false, A::Delete, Disk::Both, "a", "", {"a.disabled"}, std::nullopt, {"z"}, false},
        {false, A::Delete, Disk::Missing, "a", "", {}, std::nullopt, {"z"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("record={} action={} sent={} disk={}", c.record, batch_action_log_name(c.action),
            c.sent, static_cast<int>(c.disk)));
        // Each case needs its own clean folders and registry, or leftovers of the case before
        // would decide its result.
        fresh_game({c.sent, "z"});
        if (c.disk == Disk::Plain || c.disk == Disk::Both)
            write(mods() / "a/x.txt", "mod");
        if (c.disk == Disk::Disabled || c.disk == Disk::Both)
            write(mods() / "a.disabled/x.txt", "mod off");
        if (c.record) {
            model::SidecarModMetadata r;
            // The record starts opposite to what a switch aims for: off before an enable, on
            // before a disable. A completed switch is then visible as a change, and a skipped one
            // leaves the starting value, as in the two rows with a missing folder and a record.
            r.enabled = c.action != A::Enable;
            put_record("a", r);
        }
        auto done = run({c.sent}, c.action);
        // Folds the outcome into one string, so success and the exact failure text are compared by
        // a single check.
        EXPECT_EQ(done ? std::string() : done.error(), c.error);
        EXPECT_EQ(entries(), c.after);
        EXPECT_EQ(record_state("a"), c.record_after);
        EXPECT_EQ(order(), c.order_after);
        // The mod's contents land directly in the game folder: "a/x.txt" is deployed as "x.txt",
        // without the mod's own folder name.
        EXPECT_EQ(fs::exists(game() / "x.txt"), c.deployed);
        EXPECT_EQ(order("other"), std::vector<std::string> {"kept"});
    }
}

// Enabling has to rename "a.disabled" to "a" first. When that name is taken the mod fails before
// anything is deployed, and its record stays off.
TEST_F(ModBatch, AnEnableWhoseNameIsTakenRenamesAndDeploysNothing)
{
    fresh_game({"a.disabled"});
    write(mods() / "a.disabled/x.txt", "mod");
    // A plain file is enough to block the name; the obstacle need not be another mod folder.
    write(mods() / "a", "a file in the way");
    model::SidecarModMetadata r;
    r.enabled = false;
    put_record("a", r);
    auto done = run({"a.disabled"}, ModBatchAction::Enable);
    EXPECT_EQ(done.error(), "a.disabled: 启用后文件名冲突：a");
    EXPECT_FALSE(fs::exists(game() / "x.txt"));
    EXPECT_EQ(entries(), (std::vector<std::string> {"a", "a.disabled"}));
    EXPECT_EQ(record_state("a"), false);
}

// The most recently enabled mod is taken out first. Mods with equal or no times are separated by
// their place in the list, later places first.
TEST_F(ModBatch, TheUninstallOrder)
{
    auto row = [](std::optional<std::uint64_t> at) {
        model::SidecarModMetadata r;
        r.last_enabled_unix = at;
        return r;
    };
    auto listed = [](std::string name, std::optional<std::uint64_t> index) {
        model::ModListEntry e;
        e.file_name = std::move(name);
        e.load_order_index = index;
        return e;
    };
    using V = std::vector<std::string>;
    // In the first row b (300) precedes a (100), and c, which has no time, comes last. With no
    // times, r has no index and goes before q (5) and p (1). With equal times of 7, index 9 puts p
    // before q (2). With nothing to compare by, m and n come out reversed.
    struct Case {
        V names;
        storage::SidecarMap records;
        std::vector<model::ModListEntry> mods;
        V expected;
    } const cases[] = {
        {{"a", "b", "c"}, {{"a", row(100)}, {"b", row(300)}}, {}, {"b", "a", "c"}},
        // The time is the record's under the plain form.
        {{"a.disabled", "b"}, {{"a", row(5)}, {"b", row(1)}}, {}, {"a.disabled", "b"}},
        {{"m", "n"}, {}, {}, {"n", "m"}},
        {{"p", "q", "r"}, {}, {listed("p", 1), listed("q", 5), listed("r", std::nullopt)}, {"r", "q", "p"}},
        {{"p", "q"}, {{"p", row(7)}, {"q", row(7)}}, {listed("p", 9), listed("q", 2)}, {"p", "q"}},
    };
    // The first expected name labels a failing row, so a row's expected list must not be empty.
    for (auto const& c : cases)
        EXPECT_EQ(uninstall_order(c.names, c.records, c.mods), c.expected) << c.expected.front();
}

// A name that fails does not stop the batch. The names that can be switched are, and the result is
// still an error listing just the failures.
TEST_F(ModBatch, FailedNamesAreLinesAndTheOthersAreSwitched)
{
    fresh_game({"a", "b", "c"});
    // Only b exists under both names, so only b collides when its folder is to be renamed.
    for (auto const* name : {"a", "b", "b.disabled", "c"})
        write(mods() / name / "f.txt", name);
    auto done = run({"a", "b", "c"}, ModBatchAction::Disable);
    EXPECT_EQ(done.error(), "b: 禁用后文件名冲突：b.disabled");
    EXPECT_EQ(entries(), (std::vector<std::string> {"a.disabled", "b", "b.disabled", "c.disabled"}));
    // Renamed mods keep their positions: "a" becomes "a.disabled" in first place and "c" becomes
    // "c.disabled" in third, with the failed "b" unchanged between them.
    EXPECT_EQ(order(), (std::vector<std::string> {"a.disabled", "b", "c.disabled"}));

    // Two failures give two lines joined by a newline, here in the order the names were sent.
    auto missing = run({"gone", "ghost"}, ModBatchAction::Enable);
    EXPECT_EQ(missing.error(), "跳过 gone：源文件不存在\n跳过 ghost：源文件不存在");
}

// A sent name must be one entry of the mods folder. Names that climb out of it or reach inside
// another mod are turned down one by one, while the valid name beside them is still handled.
TEST_F(ModBatch, NamesWithFolderPartsFailAndTouchNothing)
{
    fresh_game({"c"});
    write(m_tree.path("x") / "keep.txt", "outside the library");
    write(mods() / "a/b/keep.txt", "inside another mod");
    write(mods() / "c/f.txt", "c");
    for (auto action : {ModBatchAction::Disable, ModBatchAction::Delete}) {
        auto done = run({"../x", "a/b", "c"}, action);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with("../x: ")) << done.error();
        EXPECT_NE(done.error().find("\na/b: "), std::string::npos) << done.error();
        // One newline means exactly two lines, one for each bad name, so "c" added no failure of
        // its own in either round.
        EXPECT_EQ(std::ranges::count(done.error(), '\n'), 1) << done.error();
        EXPECT_TRUE(fs::exists(m_tree.path("x") / "keep.txt"));
        EXPECT_TRUE(fs::exists(mods() / "a/b/keep.txt"));
        // Disabling a mod without a record works by renaming, so this is the folder that would
        // appear if "../x" had been followed.
        EXPECT_FALSE(fs::exists(m_tree.path("x.disabled")));
    }
    // The first round renamed "c" to "c.disabled", and the second still sends "c". The folder is
    // gone all the same, so delete finds a mod by its plain name when only the suffixed folder
    // exists. Folder "a" stays because just "a/b" was named.
    EXPECT_EQ(entries(), std::vector<std::string> {"a"});
}

// A name that can't be switched costs one line, but a registry that can't be saved ends the whole
// batch, and the names not yet reached stay untouched.
TEST_F(ModBatch, ARegistryWriteFailureEndsTheBatch)
{
    fresh_game({"a", "b", "c"});
    for (auto const* name : {"a", "b", "c"})
        write(mods() / name / "f.txt", name);
    // The registry is saved by way of this temporary file. A directory of the same name makes that
    // write fail.
    auto const registry_temp = *storage::app_data_dir(m_context) / "user_games.json.tmp";
    // While the second name is renamed, its registry write is made to fail.
    m_layer.set_rule([&](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        // The rule serves as a timer and not as a source of errors: it returns nullopt, so no file
        // call is failed by it, and the first call on b's folder puts the obstacle in place. By
        // then c has been saved. Creating the directory again on later calls does nothing.
        if (call.path == mods() / "b")
            fs::create_directories(registry_temp);
        return std::nullopt;
    });
    auto done = run({"a", "b", "c"}, ModBatchAction::Disable);
    m_layer.reset();
    ASSERT_FALSE(done);
    // Without a newline rfind gives npos, and npos + 1 wraps to 0, so last is the whole text. Its
    // equality with the error below shows that the message is a single line.
    auto const last = done.error().substr(done.error().rfind('\n') + 1);
    EXPECT_TRUE(done.error().starts_with("保存 user_games 失败：")) << done.error();
    EXPECT_EQ(last, done.error());
    fs::remove_all(registry_temp);
    // Taken out last in the list first: c's write stands; a was never reached.
    EXPECT_EQ(order(), (std::vector<std::string> {"a", "b", "c.disabled"}));
    // A folder is renamed before its new name is saved, and the rename stays when saving fails.
    // That is why b lies here as "b.disabled" while the order above still says "b".
    EXPECT_EQ(entries(), (std::vector<std::string> {"a", "b.disabled", "c.disabled"}));
}

// Each of these checks stops the batch before any mod is handled, and each has its own message.
TEST_F(ModBatch, PreparationFailuresChangeNothing)
{
    fresh_game({"a"});
    write(mods() / "a/x.txt", "mod");
    // The launch file stays missing for the rest of the test. The unknown game is still reported
    // as unknown, and the later disable is refused for its missing mods folder and not for the
    // launch file.
    fs::remove(game() / "run.sh");
    EXPECT_EQ(run({"a"}, ModBatchAction::Enable).error(), "请先配置有效的游戏启动路径，再启用 MOD。");
    EXPECT_EQ(run_mod_batch_action(context(), "nope", {"a"}, ModBatchAction::Enable).error(), "未找到对应的游戏。");
    fs::remove_all(mods());
    EXPECT_EQ(run({"a"}, ModBatchAction::Disable).error(), "模组目录不存在。");
    EXPECT_EQ(order(), std::vector<std::string> {"a"});
}

// Both ways deploy and take out files, but only the toggle leaves a stored conflicts file behind.
TEST_F(ModBatch, TheAssistantsToggleStoresConflictsAndATaskDoesNot)
{
    fresh_game({"a"});
    write(mods() / "a/x.txt", "mod");
    auto const conflicts = mods() / "conflicts/conflicts.json";
    model::ModOperationTask task {"mod-op-1-1", "g1", "a", true};
    ASSERT_TRUE(start_mod_operation_task_locked(context(), "task", task));
    EXPECT_TRUE(fs::exists(game() / "x.txt"));
    // Must be checked before the toggle runs, because the toggle creates this file.
    EXPECT_FALSE(fs::exists(conflicts));
    EXPECT_EQ(toggle_mod_enabled_blocking(context(), "toggle", "g1", "a", false), "模组已禁用。");
    EXPECT_FALSE(fs::exists(game() / "x.txt"));
    EXPECT_TRUE(fs::exists(conflicts));
    // A mod that can't be found gives the toggle the same text as a batch, not a message of its
    // own.
    EXPECT_EQ(toggle_mod_enabled_blocking(context(), "toggle", "g1", "gone", true).error(), "跳过 gone：源文件不存在");
}

// A deployed file the user changed is moved aside by the disable or delete,
// and every answer says where, a failed batch's too.
TEST_F(ModBatch, TheAnswersNameTheFilesMovedAside)
{
    fresh_game({"a", "b", "c"});
    // Each mod gets a file name of its own, so changing one deployed file leaves the other two
    // mods' files as deployed.
    for (auto const* name : {"a", "b", "c"})
        write(mods() / name / (std::string(name) + ".txt"), "mod");
    ASSERT_TRUE(run({"a", "b", "c"}, ModBatchAction::Enable));
    // The file is removed before it is written again. A deployed file may be a hard link to the
    // mod's source, and writing into it in place would change the source as well, leaving no
    // difference to detect.
    auto edit = [&](std::string const& name) {
        fs::remove(game() / name);
        write(game() / name, "the user's own text");
    };
    // The folder a line names holds the changed file.
    auto moved_to = [&](std::string const& text, std::string const& file) -> std::string {
        auto const prefix = std::string("已将 1 个被改动的文件移到 ");
        auto at = text.find(prefix);
        if (at == std::string::npos)
            return "no line in: " + text;
        auto folder = text.substr(at + prefix.size());
        // When the line is the last one, find gives npos and substr keeps the rest of the text.
        folder = folder.substr(0, folder.find('\n'));
        // Searches every level, since the changed file may lie below the named folder. The
        // contents are compared too, so a copy of the mod's own file would not count.
        for (auto const& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().filename() == file && m_tree.read(entry.path().string()) == "the user's own text")
                return "moved";
        }
        return "not in " + folder;
    };

    edit("a.txt");
    auto toggled = toggle_mod_enabled_blocking(context(), "toggle", "g1", "a", false);
    ASSERT_TRUE(toggled) << toggled.error();
    EXPECT_TRUE(toggled->starts_with("模组已禁用。\n")) << *toggled;
    EXPECT_EQ(moved_to(*toggled, "a.txt"), "moved");

    edit("b.txt");
    // Calls the batch under the game's write lock to get at the message of a success. The empty
    // last argument takes the place of the conflict recompute passed in other tests.
    auto deleted = storage::with_game_write_lock("g1", "batch_update_mods", [&] {
        return batch_update_mods("g1", {"b"}, 1, ModBatchAction::Delete, mod_batch_run(context(), "g1"), {});
    });
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->message.starts_with("已批量删除 1 个模组。\n")) << deleted->message;
    EXPECT_EQ(moved_to(deleted->message, "b.txt"), "moved");

    edit("c.txt");
    // Although "ghost" makes the batch fail, c is still disabled, so the line about its moved file
    // has to follow the failure line or the user would not learn where the file went.
    auto failed = run({"ghost", "c"}, ModBatchAction::Disable);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("跳过 ghost：源文件不存在\n")) << failed.error();
    EXPECT_EQ(moved_to(failed.error(), "c.txt"), "moved");
}

// Switching a mod must not cost more as the library grows. Here 499 other mods are watched on disk
// while m250 goes on and off, with the conflict recompute included.
TEST_F(ModBatch, SwitchingOneModAmongManyReadsNoOtherMod)
{
    fresh_game({});
    std::vector<fs::path> others;
    {
        // The inner scope closes the database and its transaction before the batch opens the
        // records itself. One transaction covers all 500 rows.
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        auto transaction = storage::SidecarWriteTransaction::begin(**db);
        ASSERT_TRUE(transaction);
        for (int mod = 0; mod < 500; ++mod) {
            auto const key = fmt::format("m{:03}", mod);
            write(mods() / key / "Data" / (key + ".esp"), key);
            model::SidecarModMetadata listed;
            listed.name = key;
            listed.enabled = false;
            listed.sequence = static_cast<std::uint32_t>(mod + 1);
            ASSERT_TRUE(storage::upsert_sidecar(**db, key, listed));
            // The switched mod's own folders have to be read, so they stay out of the watch. The
            // others contribute two folders each, 998 in all.
            if (key != "m250") {
                others.push_back(mods() / key);
                others.push_back(mods() / key / "Data");
            }
        }
        ASSERT_TRUE(transaction->commit());
    }
    // Started only after the folders are filled, so the setup's own writes are not reported.
    test::FolderWatch watch(others);
    ASSERT_TRUE(watch.ok());
    // Enable comes first so that the disable has a deployed file to take out.
    for (auto action : {ModBatchAction::Enable, ModBatchAction::Disable}) {
        auto done = batch_update_mods("g1", {"m250"}, 1, action, mod_batch_run(context(), "g1"), conflict_recompute(m_context));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(fs::exists(game() / "Data" / "m250.esp"), action == ModBatchAction::Enable);
        EXPECT_EQ(record_state("m250"), action == ModBatchAction::Enable);
        // Comparing with an empty set, and not testing for emptiness, makes a failure print the
        // folders that were touched.
        EXPECT_EQ(watch.touched(), std::set<fs::path> {}) << batch_action_log_name(action);
    }
}

// Among 500 recorded mods, ten of them deployed: switching one on and off
// makes no file call on another mod's folder or deployed file, and reads the
// records of none of them (a few rows for the switched mod itself).
TEST_F(ModBatch, SwitchingOneModAmongManyReadsNoOtherModsFilesOrRecords)
{
    fresh_game({});
    std::vector<std::string> deployed;
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        auto transaction = storage::SidecarWriteTransaction::begin(**db);
        ASSERT_TRUE(transaction);
        for (int mod = 0; mod < 500; ++mod) {
            auto const key = fmt::format("m{:03}", mod);
            write(mods() / key / "Data" / (key + ".esp"), key);
            model::SidecarModMetadata listed;
            listed.name = key;
            listed.enabled = false;
            listed.sequence = static_cast<std::uint32_t>(mod + 1);
            ASSERT_TRUE(storage::upsert_sidecar(**db, key, listed));
            // Picks m007, m057 and so on up to m457, ten mods, none of which is m250.
            if (mod % 50 == 7)
                deployed.push_back(key);
        }
        ASSERT_TRUE(transaction->commit());
    }
    ASSERT_TRUE(run(deployed, ModBatchAction::Enable));
    // Another mod's entry in the mods folder, or a file it placed in the game.
    auto others_path = [&](fs::path const& path) -> bool {
        auto const text = path.lexically_normal().string();
        for (auto const& base : {mods(), game() / "Data"}) {
            // The closing slash keeps the folder itself, and a sibling whose name begins the same
            // way, from matching.
            auto const prefix = base.string() + "/";
            if (!text.starts_with(prefix))
                continue;
            auto const name = fs::path(text.substr(prefix.size())).begin()->string();
            auto const key = base == mods() ? storage::mod_key_for(name) : fs::path(name).stem().string();
            // The keys made above are "m" and three digits, so a length of four tells them from
            // the manager's own entries, such as "metadata".
            return key.size() == 4 && key.starts_with('m') && key != "m250";
        }
        return false;
    };
    for (auto action : {ModBatchAction::Enable, ModBatchAction::Disable}) {
        // Starts each action with an empty call log, so the setup and the previous action are not
        // counted.
        m_layer.reset();
        // The decode counter keeps running, so the cost of one action is the difference between
        // two readings.
        auto const decoded = storage::sidecar_rows_decoded();
        auto done = batch_update_mods("g1", {"m250"}, 1, action, mod_batch_run(context(), "g1"), conflict_recompute(m_context));
        ASSERT_TRUE(done) << done.error();
        auto const read = storage::sidecar_rows_decoded() - decoded;
        EXPECT_EQ(fs::exists(game() / "Data" / "m250.esp"), action == ModBatchAction::Enable);
        std::vector<std::string> calls;
        for (auto const& call : m_layer.log()) {
            // A file call can carry two paths, and another mod's path counts in either place.
            if (others_path(call.path) || others_path(call.second))
                calls.push_back(call.describe());
        }
        EXPECT_EQ(calls, std::vector<std::string> {}) << batch_action_log_name(action);
        // A small fixed bound: an action that went through every record would decode at least 500
        // rows.
        EXPECT_LE(read, 8u) << batch_action_log_name(action) << ": records read";
    }
    EXPECT_EQ(record_state("m250"), false);
    // The ten deployed mods must still be on and in place; skipping their records and files must
    // not have disturbed them.
    for (auto const& key : deployed) {
        EXPECT_EQ(record_state(key), true) << key;
        EXPECT_TRUE(fs::exists(game() / "Data" / (key + ".esp"))) << key;
    }
}

// The profile is saved with b off and the order c, a, b, d. Everything is then changed except d,
// so the restore has to switch a and c on, switch b off and leave d alone.
TEST_F(ModBatch, ARestoreSwitchesTheChangedModsAndPutsTheProfileFirst)
{
    fresh_game({});
    for (auto const* name : {"a", "b", "c", "d"})
        write(mods() / name / (std::string(name) + ".txt"), name);
    ASSERT_TRUE(run({"a", "b", "c", "d"}, ModBatchAction::Enable));
    ASSERT_TRUE(run({"b"}, ModBatchAction::Disable));
    auto saved = save_mod_profile(m_context, "g1", "p", {"c", "a", "b", "d"});
    ASSERT_TRUE(saved) << saved.error();

    ASSERT_TRUE(run({"a", "c"}, ModBatchAction::Disable));
    ASSERT_TRUE(run({"b"}, ModBatchAction::Enable));
    ASSERT_TRUE(reorder_mods(m_context, "g1", {"d", "b", "a", "c"}));

    // The spaces around the id check that it is trimmed before the profile is looked up.
    auto view = restore_mod_profile(context(), "g1", " " + saved->id + " ");
    ASSERT_TRUE(view) << view.error();
    // A map takes the list's order out of this comparison; the order is checked separately below.
    std::map<std::string, bool> states;
    for (auto const& mod : view->mods)
        states[mod.file_name] = mod.enabled;
    EXPECT_EQ(states, (std::map<std::string, bool> {{"a", true}, {"b", false}, {"c", true}, {"d", true}}));
    EXPECT_EQ(order(), (std::vector<std::string> {"c", "a", "b", "d"}));
    EXPECT_TRUE(fs::exists(game() / "a.txt"));
    EXPECT_FALSE(fs::exists(game() / "b.txt"));

    // An unknown file name and a malformed one fail differently: the slash in "a/b.json" is
    // refused as an illegal character and not reported as a missing profile.
    EXPECT_EQ(restore_mod_profile(context(), "g1", "missing.json").error(), "配置方案不存在或已损坏。");
    EXPECT_EQ(restore_mod_profile(context(), "g1", "a/b.json").error(), "文件名包含 Windows 不允许的字符。");
}

// Three threads at once: A switches X of the first game, B lists that game
// deeply and reads X's detail, whose English description the translation
// service answers anew each time (so every read writes it back), and C
// switches a pak mod of a second game and flips both mods' install modes.
TEST_F(ModBatch, SwitchesListsAndModeChangesOfTwoGamesAtOnceKeepRecordsAndFilesInStep)
{
    fresh_game({"X"});
    write(mods() / "X/x.txt", "mod");
    model::SidecarModMetadata described;
    described.description = "Makes jumping feel better in every way.";
    put_record("X", described);
    // Taken before anything is deployed. The end of the test restores the game and compares it
    // with this state.
    auto const start = korvel::test::snapshot_tree(game());

    auto const game2 = m_tree.path("game2");
    auto const mods2 = m_tree.path("mods2");
    write(game2 / "run.sh", "#!/bin/sh\n");
    write(mods2 / "Y/y.pak", "other");
    // The game's own pak folder, which the pak files come and go in.
    fs::create_directories(game2 / "~mods");
    auto const start2 = korvel::test::snapshot_tree(game2);
    // Adds the second game to the stored list, where saving a new list would have to repeat the
    // fixture's two games.
    ASSERT_TRUE(storage::update_user_games(m_context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        model::UserGame g;
        g.id = "g2";
        g.name = "Second";
        g.install_dir = game2.string();
        g.mods_dir = mods2.string();
        g.executable_hint = "run.sh";
        games.push_back(g);
        return {};
    }));
    model::ImportRulesFile rules;
    // Pak files of this game are renamed by number into "~mods". Y/y.pak is the first, and {n:3}
    // pads to three digits, so it arrives as "001_P.pak", the name switch_pak_mod looks for.
    rules.games["g2"].pak_sequence_rules = {{"r1", "*.pak", "~mods", "{n:3}_P.pak"}};
    rules.games["g2"].pak_sequence_user_set = true;
    ASSERT_TRUE(storage::save_import_rules_file(m_context, rules));

    constexpr char kId[] = "AKIDstress";
    constexpr char kKey[] = "stress-secret-key";
    test::TencentMock mock(kId, kKey);
    std::atomic<int> answers {0};
    mock.reply([&](test::TencentMock::Asked const&) {
        // The running number makes each answer differ from the stored description, so a repeated
        // answer can't hide a missing write-back.
        return test::TencentMock::target(fmt::format("Makes jumping feel better, take {}.", ++answers));
    });
    auto settings = storage::desktop_settings_path(m_context);
    ASSERT_TRUE(settings) << settings.error();
    write(*settings, nlohmann::json {{"translationSecretId", kId}, {"translationSecretKey", kKey}}.dump());
    ImportSetup setup;
    setup.context = m_context;
    setup.operation = "stress";
    setup.translation_service = net::TextTranslateService {};
    // Sends the translation requests to the local mock, whose certificate file has to be given
    // along with its address.
    setup.translation_service->base_url = mock.base_url();
    setup.translation_service->ca_file = mock.ca_file();

    // X's record against the game folder: enabled with every recorded file
    // in place holding the mod's bytes, or disabled with nothing left.
    auto in_step = [&](bool on) -> std::string {
        auto all = records();
        auto it = all.find("X");
        if (it == all.end())
            return "no record";
        auto const& record = it->second;
        if (record.enabled.value_or(false) != on)
            return "record says " + std::string(on ? "disabled" : "enabled");
        if (!on)
            return record.installed_files.empty() && !fs::exists(game() / "x.txt") ? "" : "files left behind";
        // The mod holds one file, so any other count means that a concurrent write lost or doubled
        // its entry.
        if (record.installed_files.size() != 1 || !record.installed_files[0].target_path)
            return fmt::format("{} recorded files", record.installed_files.size());
        fs::path const target(*record.installed_files[0].target_path);
        if (!fs::is_regular_file(target) || target != game() / "x.txt")
            return "not in the game: " + target.string();
        return m_tree.read(target.string()) == "mod" ? "" : "other bytes at " + target.string();
    };

    constexpr int kRounds = 8;
    std::atomic<bool> done {false};
    std::vector<std::string> faults;
    std::mutex faults_mutex;
    // The two worker threads report here under the mutex. The main thread reads the list only
    // after joining both, so it needs no lock then.
    auto fault = [&](std::string text) {
        std::lock_guard lock(faults_mutex);
        faults.push_back(std::move(text));
    };
    std::thread reader([&] {
        while (!done) {
            if (auto listed = get_game_mods(setup, "g1", ModListDepth::Deep); !listed)
                fault("list: " + listed.error());
            if (auto detail = get_mod_detail(setup, "g1", "X"); !detail)
                fault("detail: " + detail.error());
        }
    });
    // A pak mod has no record: switched off, it is renamed, and it is sent
    // under the name it lies under, as the list shows it.
    auto switch_pak_mod = [&](bool on) {
        // Looking first and switching afterwards is sound because this one thread is alone in
        // switching Y, so the folder can't be renamed in between.
        std::string const name = fs::exists(mods2 / "Y") ? "Y" : "Y.disabled";
        if (auto switched = toggle_mod_enabled_blocking(context(), "toggle", "g2", name, on); !switched)
            fault("g2: " + switched.error());
        if (fs::exists(game2 / "~mods/001_P.pak") != on)
            fault(fmt::format("g2: the pak file does not follow the switch to {}", on));
    };
    std::thread other([&] {
        for (int round = 0; !done; ++round) {
            bool const on = round % 2 == 0;
            switch_pak_mod(on);
            // The mode changes with each round, so X's install mode is being set while the main
            // thread switches X.
            std::string const mode = on ? "copy" : "hard_link";
            if (auto set = deploy::set_mod_install_mode(m_context, "g1", "X", mode); !set)
                fault("mode: " + set.error());
            if (auto set = deploy::set_mod_install_mode(m_context, "g2", "Y", mode); !set)
                fault("mode: " + set.error());
        }
        // The loop can stop after an even round with Y on. This leaves the pak out of the game
        // whichever round was last, and disabling a mod that is already off succeeds.
        switch_pak_mod(false);
    });
    for (int round = 0; round < kRounds; ++round) {
        bool const on = round % 2 == 0;
        // Up to the joins only EXPECT is used. A failing ASSERT would return from the test, and
        // destroying a thread that is still joinable ends the whole program.
        auto switched = toggle_mod_enabled_blocking(context(), "toggle", "g1", "X", on);
        EXPECT_TRUE(switched) << switched.error();
        EXPECT_EQ(in_step(on), "") << round;
    }
    // The eighth round, number 7, switches X off. This call turns it on again, so the checks after
    // the joins have a deployment to look at.
    EXPECT_TRUE(toggle_mod_enabled_blocking(context(), "toggle", "g1", "X", true));
    // Has to come before the joins, since both threads loop until they see it.
    done = true;
    reader.join();
    other.join();
    EXPECT_EQ(faults, std::vector<std::string> {});
    EXPECT_EQ(in_step(true), "");
    // A write-back beside a switch is skipped, to come again on a later read:
    // one read with the game idle writes, and the deployment stays as it is.
    auto detail = get_mod_detail(setup, "g1", "X");
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_TRUE(record("X").description.value_or("").starts_with("Makes jumping feel better, take "));
    EXPECT_EQ(in_step(true), "");

    auto restore = [&](std::string const& id, fs::path const& install, fs::path const& mods_dir) {
        model::GameView view;
        view.id = id;
        view.install_dir = install.string();
        view.mods_dir = mods_dir.string();
        return deploy::restore_game_environment(m_context, view);
    };
    auto restored = restore("g1", game(), mods());
    ASSERT_TRUE(restored) << restored.error();
    // X is still enabled when the restore begins, so an empty difference shows that the restore
    // itself took the deployed file out.
    EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(start, korvel::test::snapshot_tree(game()))), "");
    auto restored2 = restore("g2", game2, mods2);
    ASSERT_TRUE(restored2) << restored2.error();
    EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(start2, korvel::test::snapshot_tree(game2))), "");
}

// The identifier is tried first, and the name is used when the identifier is absent, blank or
// unknown.
TEST(ProfileEntries, AnEntryFindsItsModByIdentifierThenName)
{
    auto listed = [](std::string file, std::string name, std::optional<std::string> uuid) {
        model::ModListEntry e;
        e.file_name = std::move(file);
        e.name = std::move(name);
        e.qv_uuid = std::move(uuid);
        return e;
    };
    // Two mods share the name "Same", so a lookup by that name also shows that the first one in
    // the list wins.
    std::vector<model::ModListEntry> const mods {
        listed("one", "Same", std::nullopt), listed("two", "Same", std::nullopt), listed("three", "Three", "u-3")};
    auto entry = [](std::optional<std::string> uuid, std::string name) {
        model::ModOrderEntry e;
        e.qv_uuid = std::move(uuid);
        e.name = std::move(name);
        return e;
    };
    // "u-3" wins over the differing name "Other", while the unknown "u-9" falls back to the name
    // and finds "one". " u-3" finds nothing: its leading space is not trimmed for the comparison,
    // and no mod is called "Nobody".
    struct Case {
        model::ModOrderEntry entry;
        std::string found; // empty: none
    } const cases[] = {
        {entry("u-3", "Other"), "three"},
        {entry("  ", "Three"), "three"},
        {entry("u-9", "Same"), "one"},
        {entry(std::nullopt, "Same"), "one"},
        {entry(" u-3", "Nobody"), ""},
        {entry(std::nullopt, "Nobody"), ""},
    };
    for (auto const& c : cases) {
        auto const* found = find_profile_mod_entry(mods, c.entry);
        EXPECT_EQ(found ? found->file_name : "", c.found) << c.entry.name;
    }
}

// Ids must rise strictly even when the clock does not: each time is passed twice and still has to
// give two different numbers.
TEST(ModOperationTask, IdsNeverRepeatAndKeepTheirForm)
{
    // A time before 1970 has a negative count, which must not put a minus sign into the id or
    // break its form.
    auto const before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    auto const first = next_mod_operation_task_id(before_1970, 42);
    auto const second = next_mod_operation_task_id(before_1970, 42);
    auto const now = std::chrono::system_clock::now();
    auto const third = next_mod_operation_task_id(now, 42);
    auto const fourth = next_mod_operation_task_id(now, 42);
    auto nanos = [](std::string const& id) {
        EXPECT_TRUE(id.starts_with("mod-op-") && id.ends_with("-42")) << id;
        // Cuts off "mod-op-" (7 characters) and "-42" (3), hence the size minus 10, leaving the
        // number in the middle.
        return std::stoull(id.substr(7, id.size() - 10));
    };
    EXPECT_LT(nanos(first), nanos(second));
    EXPECT_LT(nanos(second), nanos(third));
    EXPECT_LT(nanos(third), nanos(fourth));
    // An id may run ahead of the clock to stay unique, but it never falls behind the time it was
    // given.
    EXPECT_GE(nanos(third),
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()));
}

// A success takes its message from the requested state, and a failure passes its error text on
// unchanged. The mod's name is reported as sent, suffix included.
TEST(ModOperationTask, TheFinishedPayload)
{
    struct Case {
        bool enabled;
        Result<void> outcome;
        bool success;
        std::string message;
    } const cases[] = {
        {true, {}, true, "模组已启用。"},
        {false, {}, true, "模组已禁用。"},
        {true, fail_text("未找到对应的游戏。"), false, "未找到对应的游戏。"},
        {false, fail_text("start_mod_operation_task: game write lock poisoned"), false,
            "start_mod_operation_task: game write lock poisoned"},
    };
    for (auto const& c : cases) {
        model::ModOperationTask task {"mod-op-7-1", "g", "m.disabled", c.enabled};
        auto payload = mod_operation_progress(task, c.outcome);
        EXPECT_EQ(payload, (model::ModOperationProgress {"mod-op-7-1", "g", "m.disabled", c.enabled, c.success, c.message}));
    }
}

// Case and surrounding whitespace are ignored, including the wide space U+3000. A space inside the
// word is not, so "en able" is refused like an unknown action.
TEST(ModBatchAction, TheActionText)
{
    struct Case {
        std::string_view text;
        std::optional<ModBatchAction> action;
    } const cases[] = {
        {"enable", ModBatchAction::Enable},
        {"Disable", ModBatchAction::Disable},
        {" DELETE ", ModBatchAction::Delete},
        {"\u3000disable\t", ModBatchAction::Disable},
        {"remove", std::nullopt},
        {"", std::nullopt},
        {"en able", std::nullopt},
    };
    for (auto const& c : cases) {
        auto parsed = parse_batch_action(c.text);
        if (c.action)
            EXPECT_EQ(parsed.value_or(ModBatchAction::Enable), *c.action) << c.text;
        else
            EXPECT_EQ(parsed.error(), "不支持的批量操作，只允许 enable / disable / delete。") << c.text;
    }
    // Just one suffix is removed per call, and the match is case-sensitive, so "a.DISABLED" is a
    // name of its own.
    EXPECT_EQ(strip_disabled_suffix("a.disabled.disabled"), "a.disabled");
    EXPECT_EQ(strip_disabled_suffix("a.DISABLED"), "a.DISABLED");
}

}
}

namespace korvel::library {
namespace {

// A mod with a record whose folder ends in ".disabled" is listed by its key
// where the list comes from the records; the switches take that name.
TEST_F(ModBatch, TheListedNameOfADisabledFolderSwitches)
{
    fresh_game({});
    write(mods() / "Mod.disabled/x.txt", "mod");
    model::SidecarModMetadata r;
    r.enabled = false;
    put_record("Mod", r);
    // Only "Mod.disabled" exists, but the plain name is sent. The enable must find the suffixed
    // folder and rename it before it deploys.
    auto enabled = run({"Mod"}, ModBatchAction::Enable);
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(m_tree.read((game() / "x.txt").string()), "mod");
    EXPECT_EQ(record_state("Mod"), true);
    EXPECT_EQ(entries(), std::vector<std::string> {"Mod"});
    // With a record the folder does not get its suffix back: the disable takes the file out of the
    // game and turns the record off.
    auto disabled = run({"Mod"}, ModBatchAction::Disable);
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_FALSE(fs::exists(game() / "x.txt"));
    EXPECT_EQ(record_state("Mod"), false);
}

}
}
