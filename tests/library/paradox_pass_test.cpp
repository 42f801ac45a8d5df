/*
 * Runs enable, disable and delete passes over a launcher's user folder and checks what is left on
 * disk. A pass works on three things for each name: the content folder in the mods folder, an
 * index file in the launcher's "mod" folder, and the entry in dlc_load.json. The fixture builds
 * these in a temp tree and hands the pass its environment, process list, clock and file layer, so
 * a test sets up files or faults first and then calls pass(). A name that fails adds its text to
 * one joined error while the other names are still handled.
 */
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "games/paradox_dlc_load.h"
#include "library/paradox_pass.h"
#include "platform/file_layer.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/fault_file_layer.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

// A temp home with a Documents folder (where the launcher keeps its user
// folders here), a mods folder of content folders and a process list the
// test decides.
class ParadoxPass : public ::testing::Test {
protected:
    ParadoxPass()
    {
        fs::create_directories(m_tree.path("home/Documents"));
        // HOME is the one variable that has a value, so the launcher's folders resolve inside the
        // temp tree and not in the real home of whoever runs the tests.
        m_context.launcher.places.env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME")
                return m_tree.path("home").string();
            return std::nullopt;
        };
        m_context.launcher.places.steam_libraries = [] { return std::vector<fs::path> {}; };
        // Read anew at each call. m_running stays empty here, so no game counts as running unless
        // a test replaces this function.
        m_context.launcher.processes = [this] { return m_running; };
        // The context holds bare pointers to the clock and the file layer; both are fixture
        // members and live as long as the context does.
        m_context.launcher.clock = &m_clock;
        m_context.files = &m_files;
        m_view.mods_dir = mods().string();
        for (auto const* name : {"Alpha", "Beta", "Gamma"})
            m_tree.write(std::string("mods/") + name + "/descriptor.mod", fmt::format("name=\"{}\"\n", name));
    }

    fs::path mods() const { return m_tree.path("mods"); }
    fs::path user(std::string const& game = "Europa Universalis IV") const
    {
        return m_tree.path("home/Documents/Paradox Interactive") / game;
    }
    std::string dlc_load() const { return m_tree.read((user() / "dlc_load.json").string()); }
    void set_dlc_load(std::string const& text) const { m_tree.write((user() / "dlc_load.json").string(), text); }
    // Writes an index file as the launcher would have it. The file name is free of the folder name
    // ("a.mod" for "Alpha"); the path line is what ties the two together.
    void index(std::string const& file, std::string const& folder) const
    {
        m_tree.write((user() / "mod" / file).string(), fmt::format("name=\"{}\"\npath=\"{}\"\n", folder, (mods() / folder).string()));
    }

    // The game id has to be one that find_paradox_game knows, because the result is dereferenced
    // without a check.
    Result<void> pass(std::string const& game, std::vector<std::string> const& names, ModBatchAction action)
    {
        return run_paradox_pass(m_context, m_view, *games::find_paradox_game(game), names, action);
    }

    test::TempTree m_tree;
    test::ManualClock m_clock;
    // Calls go through to the real file system until a test sets a rule that makes chosen calls
    // fail.
    test::FaultFileLayer m_files {platform::posix_file_layer()};
    std::vector<platform::RunningProcess> m_running;
    ParadoxPassContext m_context;
    model::GameView m_view;
};

TEST_F(ParadoxPass, EnableIndexesAndListsEachContentOnce)
{
    // The suffix is taken off before the name is used: "Alpha.disabled" is indexed as Alpha.mod,
    // and the later "Alpha" finds that same entry.
    ASSERT_TRUE(pass("eu4", {"Alpha.disabled", "Beta"}, ModBatchAction::Enable));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/Alpha.mod","mod/Beta.mod"]})");
    EXPECT_NE(m_tree.read((user() / "mod/Alpha.mod").string()).find("path=\"" + (mods() / "Alpha").string() + "\""),
        std::string::npos);

    // Already listed: the index is written again, the launcher list is not.
    fs::remove(user() / "mod/Alpha.mod");
    m_clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(pass("eu4", {"Alpha"}, ModBatchAction::Enable));
    EXPECT_TRUE(fs::exists(user() / "mod/Alpha.mod"));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/Alpha.mod","mod/Beta.mod"]})");
    // The list is written once per name. The write for Alpha had no earlier file to keep, the one
    // for Beta copied the first, and the second pass wrote no list, so one backup is expected.
    std::size_t backups = 0;
    for (auto const& entry : fs::directory_iterator(user()))
        backups += entry.path().filename().string().starts_with("dlc_load.json.bak-");
    EXPECT_EQ(backups, 1u); // the write for Beta only
}

TEST_F(ParadoxPass, DisableUnlistsAndLeavesAnUnindexedFolderAlone)
{
    index("a.mod", "Alpha");
    // The entry for Alpha stands here twice and both must go, while the foreign entry and the
    // unknown "keep" field have to survive the rewrite.
    set_dlc_load(R"({"enabled_mods":["mod/a.mod","dlc/x","mod/a.mod"],"keep":1})");
    // Repeated suffixes are all removed. Gamma has no index file, which is no failure when
    // disabling, and Alpha keeps its index and its content.
    ASSERT_TRUE(pass("eu4", {"Alpha.disabled.disabled", "Gamma"}, ModBatchAction::Disable));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["dlc/x"],"keep":1})");
    EXPECT_TRUE(fs::exists(mods() / "Alpha"));
    EXPECT_TRUE(fs::exists(user() / "mod/a.mod"));
}

TEST_F(ParadoxPass, TheSqliteGameGetsIndexesButNoEnableState)
{
    ASSERT_TRUE(pass("vic3", {"Alpha"}, ModBatchAction::Enable));
    EXPECT_TRUE(fs::exists(user("Victoria 3") / "mod/Alpha.mod"));
    EXPECT_FALSE(fs::exists(user("Victoria 3") / "dlc_load.json"));

    // Two failed names give one text, in the order of the list.
    auto disabled = pass("vic3", {"Alpha", "Beta"}, ModBatchAction::Disable);
    // Enabling succeeds for this game with only an index written, but disabling has nothing it
    // could write and so fails for each name.
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(),
        "Alpha：维多利亚 3 的启用状态由启动器的 sqlite 管理，本工具无法写入；Beta：维多利亚 3 的启用状态由启动器的 sqlite 管理，本工具无法写入");
}

TEST_F(ParadoxPass, DeleteRemovesIndexEntryAndContentEvenWhenTheContentIsGone)
{
    index("a.mod", "Alpha");
    // No folder "Gone" exists in the mods folder; its index file and list entry still have to be
    // cleaned up.
    index("gone.mod", "Gone");
    set_dlc_load(R"({"enabled_mods":["mod/a.mod","mod/gone.mod"]})");
    ASSERT_TRUE(pass("eu4", {"Alpha.disabled", "Gone"}, ModBatchAction::Delete));
    EXPECT_FALSE(fs::exists(mods() / "Alpha"));
    EXPECT_FALSE(fs::exists(user() / "mod/a.mod"));
    EXPECT_FALSE(fs::exists(user() / "mod/gone.mod"));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":[]})");
    EXPECT_TRUE(fs::exists(mods() / "Beta"));
}

TEST_F(ParadoxPass, ADeleteThatCannotUnindexKeepsTheContent)
{
    index("a.mod", "Alpha");
    index("b.mod", "Beta");
    set_dlc_load(R"({"enabled_mods":["mod/b.mod"]})");
    // Returning an error number makes the call fail with it; nullopt lets the call go through.
    // Only the unlink of Alpha's index file is hit.
    m_files.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Unlink && call.path.filename() == "a.mod")
            return EACCES;
        return std::nullopt;
    });
    // The launcher list cannot be replaced: its temp file's place is taken.
    m_tree.write((user() / "dlc_load.json.tmp/x").string(), "");

    // Each name meets a different end: Alpha fails at its index file, Beta at the launcher list,
    // and Gamma, with neither, is deleted. Content goes last, so that a failed item keeps its
    // folder and can be tried again.
    auto deleted = pass("eu4", {"Alpha", "Beta", "Gamma"}, ModBatchAction::Delete);
    ASSERT_FALSE(deleted);
    auto const error = deleted.error();
    EXPECT_TRUE(error.starts_with("Alpha：删除索引失败：Permission denied (os error 13)；Beta：写入 dlc_load.json 失败："))
        << error;
    EXPECT_EQ(error.find("Gamma"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(mods() / "Alpha/descriptor.mod"));
    EXPECT_TRUE(fs::exists(user() / "mod/a.mod"));
    EXPECT_TRUE(fs::exists(mods() / "Beta/descriptor.mod"));
    // No rule blocks the unlink of b.mod, yet it is still there: a failed list write must not
    // leave the entry without its index file.
    EXPECT_TRUE(fs::exists(user() / "mod/b.mod"));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/b.mod"]})");
    EXPECT_FALSE(fs::exists(mods() / "Gamma"));
}

TEST_F(ParadoxPass, NamesThatLeaveTheModsFolderFailTheirItemOnly)
{
    m_tree.write("outside/descriptor.mod", "name=\"outside\"\n");
    // Without the suffix, ".disabled" is an empty name and "..disabled" is ".", and both would
    // point at the mods folder itself. Accepting either for a delete would remove every mod.
    auto deleted = pass("eu4", {"../outside", "a/b", ".disabled", "..disabled", "Gamma"}, ModBatchAction::Delete);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(),
        "../outside：无效的模组文件名：「../outside」；a/b：无效的模组文件名：「a/b」；"
        ".disabled：无效的模组文件名：「.disabled」；..disabled：无效的模组文件名：「..disabled」");
    EXPECT_TRUE(fs::exists(m_tree.path("outside/descriptor.mod")));
    EXPECT_TRUE(fs::exists(mods() / "Alpha"));
    EXPECT_FALSE(fs::exists(mods() / "Gamma"));
}

TEST_F(ParadoxPass, PreparationFailsBeforeAnyName)
{
    // Each step repairs the fault before it and brings in the next, so the errors also show the
    // order of the checks. These texts carry no name in front, as they concern the whole pass.
    m_view.mods_dir.reset();
    EXPECT_EQ(pass("eu4", {"Alpha"}, ModBatchAction::Enable).error(), "当前游戏还没有配置模组目录。");
    m_view.mods_dir = m_tree.path("nowhere").string();
    EXPECT_EQ(pass("eu4", {"Alpha"}, ModBatchAction::Delete).error(), "模组目录不存在。");
    m_view.mods_dir = mods().string();
    fs::remove_all(m_tree.path("home/Documents"));
    EXPECT_EQ(pass("eu4", {"Alpha"}, ModBatchAction::Delete).error(), "找不到「文档」目录");
    EXPECT_TRUE(fs::exists(mods() / "Alpha"));
}

TEST_F(ParadoxPass, ARunningGameRefusesSwitchingButNotDeleting)
{
    // The game's own executable name: the launcher's shared names would be
    // seen by other tests that read the machine's process list meanwhile.
    auto const program = m_tree.path("bin/hoi4.exe");
    fs::create_directories(program.parent_path());
    // A copy of sleep under the game's name gives a real process that does nothing for 600
    // seconds.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    auto pid = platform::spawn_detached(program.string(), {"600"});
    ASSERT_TRUE(pid) << pid.error();
    // Ends the process on every way out of the test, including the early return of a failed
    // ASSERT.
    struct Ender {
        pid_t pid;
        ~Ender() { ::kill(pid, SIGKILL); }
    } const ender {*pid};
    test::TestMachine machine(m_tree.path("home"));
    auto const system = machine.machine().processes;
    // Reads the machine's real process list but keeps only the process started above, so a game
    // running on the same machine cannot change the outcome.
    m_context.launcher.processes = [&] {
        auto all = system->running();
        std::erase_if(all, [&](platform::RunningProcess const& p) { return p.pid != *pid; });
        return all;
    };
    bool seen = false;
    // The new process may not show under its own name at once. The wait is at most 2000 rounds of
    // 5 ms, about ten seconds, and stops as soon as the name is seen.
    for (int i = 0; i < 2000 && !seen; ++i) {
        auto const found = m_context.launcher.processes();
        seen = !found.empty() && found[0].command_name == "hoi4.exe";
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen);

    m_tree.write("home/Documents/Paradox Interactive/Hearts of Iron IV/dlc_load.json", R"({"enabled_mods":["mod/x.mod"]})");
    std::string const refusal = "钢铁雄心 IV 或其启动器正在运行（hoi4），现在写入会被覆盖。请先完全退出游戏和启动器再操作。";
    EXPECT_EQ(pass("hoi4", {"Alpha"}, ModBatchAction::Enable).error(), refusal);
    EXPECT_EQ(pass("hoi4", {"Alpha"}, ModBatchAction::Disable).error(), refusal);
    // Not even the index folder was made, so the refusal comes before the first write.
    EXPECT_FALSE(fs::exists(user("Hearts of Iron IV") / "mod"));
    // Beta is neither indexed nor listed here, so the delete has no need to touch the list a
    // running game could overwrite.
    EXPECT_TRUE(pass("hoi4", {"Beta"}, ModBatchAction::Delete));
    EXPECT_FALSE(fs::exists(mods() / "Beta"));
    EXPECT_EQ(m_tree.read("home/Documents/Paradox Interactive/Hearts of Iron IV/dlc_load.json"), R"({"enabled_mods":["mod/x.mod"]})");
}

}
}
