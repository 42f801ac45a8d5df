/*
 * Runs the launcher operations from end to end against a temporary home folder: finding a game's
 * user folder, enabling, switching, repairing and uninstalling mods, and scanning a source folder
 * for content. A write first checks for a running game or launcher, then touches the index files
 * in mod and the enabled list in dlc_load.json. The environment, the process list and the clock
 * are supplied by the fixture, so a test steers the code by changing fixture fields between calls.
 * Counting backups shows whether an operation really wrote the list.
 */
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "games/paradox_dlc_load.h"
#include "games/paradox_launcher.h"
#include "platform/process.h"
#include "storage/import_rules_store.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

// A home folder with a Documents folder, a source folder of content folders
// and a process list the test decides.
class ParadoxLauncher : public ::testing::Test {
protected:
    // The callbacks read the fixture's fields at each call. A test can therefore change m_env or
    // m_running midway without building a new context, but the context must not outlive the
    // fixture.
    ParadoxLauncher()
    {
        fs::create_directories(m_tree.path("home/Documents"));
        m_env["HOME"] = m_tree.path("home").string();
        m_context.places.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = m_env.find(std::string(name));
            return it == m_env.end() ? std::nullopt : std::optional(it->second);
        };
        m_context.places.steam_libraries = [this] { return std::vector {m_tree.path("home/.local/share/Steam")}; };
        m_context.processes = [this] { return m_running; };
        m_context.clock = &m_clock;
        // Alpha has a descriptor and depends on Beta, which has none and is recognised by its
        // events folder.
        m_tree.write("src/Alpha/descriptor.mod", "name=\"Alpha\"\nversion=\"1\"\ndependencies={ \"Beta\" }\n");
        fs::create_directories(m_tree.path("src/Beta/events"));
    }

    fs::path user(std::string const& game = "Europa Universalis IV") const
    {
        return m_tree.path("home/Documents/Paradox Interactive") / game;
    }
    std::string source() const { return m_tree.path("src").string(); }
    std::string dlc_load() const { return m_tree.read("home/Documents/Paradox Interactive/Europa Universalis IV/dlc_load.json"); }
    void set_dlc_load(std::string const& text) { m_tree.write("home/Documents/Paradox Interactive/Europa Universalis IV/dlc_load.json", text); }
    std::size_t backups() const
    {
        std::size_t count = 0;
        // The error code form makes a missing user folder count as zero backups instead of
        // throwing.
        std::error_code ec;
        for (auto const& entry : fs::directory_iterator(user(), ec))
            count += entry.path().filename().string().starts_with("dlc_load.json.bak-");
        return count;
    }
    // Backup names are precise to the second, so two writes without a tick between them would
    // share one backup and the count would come out too low.
    void tick() { m_clock.advance(std::chrono::seconds(1)); }

    test::TempTree m_tree;
    test::ManualClock m_clock;
    std::map<std::string, std::string> m_env;
    std::vector<platform::RunningProcess> m_running;
    ParadoxContext m_context;
};

TEST_F(ParadoxLauncher, KeysAreTrimmedAndLowerCased)
{
    // Only outer white space is trimmed; the space inside "e u4" makes it unknown.
    for (auto const* key : {" EU4 ", "eu4", "  CK3 ", "Stellaris"})
        EXPECT_TRUE(find_paradox_game(key)) << key;
    for (auto const* key : {"e u4", "", "eu5"})
        EXPECT_FALSE(find_paradox_game(key)) << key;
    EXPECT_EQ(paradox_status(m_context, "eu5").error(), "未知的 P社 游戏标识：eu5");
    // The error quotes the key as it was passed in, spaces included, not the trimmed form used for
    // the lookup.
    EXPECT_EQ(paradox_enable(m_context, " x ", source(), "Alpha", true).error(), "未知的 P社 游戏标识： x ");
}

TEST_F(ParadoxLauncher, UserFoldersAreFoundWhereTheBuildKeepsThem)
{
    auto const key = *find_paradox_game("hoi4");
    // The game's folder doesn't exist yet; the place under Documents is the answer when no better
    // candidate is found.
    EXPECT_EQ(paradox_user_dir(m_context.places, key)->path, user("Hearts of Iron IV"));

    // An existing folder inside a Steam compatibility prefix beats that default, and it switches
    // the path form to Wine because the game there sees drive letters.
    auto const proton = m_tree.path("home/.local/share/Steam/steamapps/compatdata/394360/pfx/drive_c/users/steamuser/"
                                    "Documents/Paradox Interactive/Hearts of Iron IV");
    fs::create_directories(proton);
    auto found = paradox_user_dir(m_context.places, key);
    EXPECT_EQ(found->path, proton);
    EXPECT_EQ(found->form, ParadoxPathForm::Wine);

    // An existing native folder beats the prefix, which is still on disk at this point.
    auto const native = m_tree.path("data/Paradox Interactive/Hearts of Iron IV");
    fs::create_directories(native);
    m_env["XDG_DATA_HOME"] = m_tree.path("data").string();
    found = paradox_user_dir(m_context.places, key);
    EXPECT_EQ(found->path, native);
    EXPECT_EQ(found->form, ParadoxPathForm::Native);

    // Takes away Documents and both other candidates, so no place is left to fall back on.
    fs::remove_all(m_tree.path("home/Documents"));
    m_env.erase("XDG_DATA_HOME");
    fs::remove_all(m_tree.path("home/.local"));
    EXPECT_EQ(paradox_user_dir(m_context.places, key).error(), "找不到「文档」目录");
    // The game table must still be complete when no folder can be found: its paths are left blank,
    // while calls that need a folder return the error.
    auto games = paradox_games(m_context.places);
    ASSERT_EQ(games.size(), 5U);
    EXPECT_EQ(games[1].user_dir_path, "");
    EXPECT_EQ(games[1].index_dir_path, "");
    EXPECT_EQ(paradox_open_index_dir(m_context.places, "eu4").error(), "找不到「文档」目录");
}

TEST_F(ParadoxLauncher, TheGameTableInItsOrder)
{
    auto games = paradox_games(m_context.places);
    std::vector<std::string> keys;
    for (auto const& info : games)
        keys.emplace_back(info.game.key);
    EXPECT_EQ(keys, (std::vector<std::string> {"eu4", "hoi4", "stellaris", "ck3", "vic3"}));
    // Crusader Kings takes its enabled list from this tool, but Victoria 3 can only be given index
    // files.
    EXPECT_TRUE(games[3].can_enable);
    EXPECT_FALSE(games[4].can_enable);
    EXPECT_EQ(games[0].index_dir_path, (user() / "mod").string());
    // Listing the games only works out paths and creates nothing.
    EXPECT_FALSE(fs::exists(user()));

    // Opening, by contrast, creates the mod folder and its missing parents, and opening it again
    // gives the same result.
    auto opened = paradox_open_index_dir(m_context.places, " Vic3");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, (user("Victoria 3") / "mod").string());
    EXPECT_TRUE(fs::is_directory(user("Victoria 3") / "mod"));
    EXPECT_EQ(paradox_open_index_dir(m_context.places, " Vic3"), opened);
    EXPECT_EQ(paradox_open_index_dir(m_context.places, "vic4").error(), "未知的 P社 游戏标识：vic4");
}

TEST_F(ParadoxLauncher, EnableWritesTheIndexAndListsItOnce)
{
    // Beta has no index yet, so it is reported as missing. That is a warning in the result, and
    // Alpha is enabled all the same.
    auto enabled = paradox_enable(m_context, "eu4", source(), "Alpha", true);
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(enabled->missing_dependencies, std::vector<std::string> {"Beta"});
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/Alpha.mod"]})");
    // The first write had no old file to copy.
    EXPECT_EQ(backups(), 0U);

    tick();
    ASSERT_TRUE(paradox_enable(m_context, "eu4", source(), "Beta", true));
    tick();
    // Alpha is already listed, so it keeps its place and the list isn't saved again: the one
    // backup comes from enabling Beta. With Beta indexed by now, the missing list is empty.
    auto again = paradox_enable(m_context, "eu4", source(), "Alpha", true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->missing_dependencies.empty());
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/Alpha.mod","mod/Beta.mod"]})");
    EXPECT_EQ(backups(), 1U);

    auto status = paradox_status(m_context, "EU4");
    ASSERT_TRUE(status);
    ASSERT_EQ(status->installed.size(), 2U);
    EXPECT_TRUE(status->installed[0].enabled);
    EXPECT_TRUE(status->installed[1].path_ok);
    // Goes from the content folder to its index file and from there to the enabled list, so a
    // folder without an index counts as disabled.
    EXPECT_TRUE(paradox_content_enabled(user() / "mod", m_tree.path("src"), "Beta", status->enabled, ParadoxPathForm::Native));
    EXPECT_FALSE(paradox_content_enabled(user() / "mod", m_tree.path("src"), "Gamma", status->enabled, ParadoxPathForm::Native));

    // For Victoria 3 enabling still succeeds, but it stops after the index file and leaves no
    // dlc_load.json. Switching has nothing else to do there, so it returns an error.
    ASSERT_TRUE(paradox_enable(m_context, "vic3", source(), "Alpha", true));
    EXPECT_TRUE(fs::exists(user("Victoria 3") / "mod" / "Alpha.mod"));
    EXPECT_FALSE(fs::exists(user("Victoria 3") / "dlc_load.json"));
    EXPECT_EQ(paradox_set_enabled(m_context, "vic3", "Alpha.mod", true).error(),
        "维多利亚 3 的启用状态由启动器的 launcher-v2.sqlite 管理，本工具无法写入（已生成索引，可在游戏内启用）");
}

TEST_F(ParadoxLauncher, RepairDropsDanglingEntries)
{
    m_tree.write("home/Documents/Paradox Interactive/Europa Universalis IV/mod/a.mod", "name=\"a\"\n");
    // Of the four entries only a.mod has an index file. "mod/gone.mod" and the bare "mod/" are
    // dangling; "dlc/x" lies outside the mod folder, so it isn't judged and stays.
    set_dlc_load(R"({"enabled_mods":["mod/a.mod","mod/gone.mod","dlc/x","mod/"],"zeta":[1]})");
    auto status = paradox_status(m_context, "eu4");
    EXPECT_EQ(status->dangling, (std::vector<std::string> {"mod/gone.mod", "mod/"}));
    auto repaired = paradox_repair(m_context, "eu4");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->enabled, (std::vector<std::string> {"mod/a.mod", "dlc/x"}));
    EXPECT_TRUE(repaired->dangling.empty());
    // Repair edits the list in place: order, foreign entries and unknown keys all survive.
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/a.mod","dlc/x"],"zeta":[1]})");
    EXPECT_EQ(backups(), 1U);
}

TEST_F(ParadoxLauncher, UninstallAndSwitchStayInsideTheIndexFolder)
{
    m_tree.write("home/Documents/Paradox Interactive/Europa Universalis IV/mod/a.mod", "name=\"a\"\n");
    set_dlc_load(R"({"enabled_mods":["mod/a.mod","mod/b.mod"]})");
    // The target lies one level above the index folder, exactly where "../keep.mod" would lead.
    auto const outside = m_tree.write("home/Documents/Paradox Interactive/Europa Universalis IV/keep.mod", "x");
    // Parent paths with either kind of slash and absolute paths are all turned down. Uninstalling
    // such a name reports success but does nothing, while switching it is an error; neither may
    // save the list, as the backup count shows.
    for (auto const& bad : {std::string("..\\dlc_load.json"), std::string("../keep.mod"), outside.string()}) {
        ASSERT_TRUE(paradox_uninstall(m_context, "eu4", bad)) << bad;
        EXPECT_EQ(paradox_set_enabled(m_context, "eu4", bad, true).error(), "无效的索引文件名：" + bad);
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(backups(), 0U);

    auto removed = paradox_uninstall(m_context, "eu4", "a.mod");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->installed.empty());
    EXPECT_EQ(removed->enabled, std::vector<std::string> {"mod/b.mod"});
    tick();
    // b.mod has no index file, yet its entry is still removed from the list.
    ASSERT_TRUE(paradox_uninstall(m_context, "eu4", "b.mod"));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":[]})");
    EXPECT_EQ(backups(), 2U);
    tick();
    // c.mod has neither a file nor an entry, so nothing changes and no backup is made.
    ASSERT_TRUE(paradox_uninstall(m_context, "eu4", "c.mod"));
    EXPECT_EQ(backups(), 2U);

    tick();
    // Unlike uninstalling, switching off an entry that isn't there still saves the list, hence the
    // third backup.
    ASSERT_TRUE(paradox_set_enabled(m_context, "eu4", "c.mod", false));
    EXPECT_EQ(backups(), 3U);
    tick();
    // Switching on doesn't ask for an index file; the new entry simply shows up as dangling in the
    // returned status.
    auto switched = paradox_set_enabled(m_context, "eu4", "c.mod", true);
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->dangling, std::vector<std::string> {"mod/c.mod"});
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/c.mod"]})");
}

TEST_F(ParadoxLauncher, ARunningLauncherBlocksEveryWrite)
{
    set_dlc_load(R"({"enabled_mods":["mod/gone.mod"]})");
    // The process belongs to the shared launcher, not to the game, and it blocks writes just the
    // same.
    m_running = {{10, "bootstrapper-v2", "C:\\Program Files\\Paradox\\bootstrapper-v2.exe", "", 0}};
    std::string const refusal = "欧陆风云 IV 或其启动器正在运行（bootstrapper-v2），现在写入会被覆盖。请先完全退出游戏和启动器。";
    EXPECT_EQ(paradox_enable(m_context, "eu4", source(), "Alpha", true).error(), refusal);
    EXPECT_EQ(paradox_repair(m_context, "eu4").error(), refusal);
    EXPECT_EQ(paradox_uninstall(m_context, "eu4", "gone.mod").error(), refusal);
    EXPECT_EQ(paradox_set_enabled(m_context, "eu4", "gone.mod", false).error(), refusal);
    // Reading the status stays possible while the launcher runs, and it names the process that is
    // in the way.
    EXPECT_EQ(paradox_status(m_context, "eu4")->running_processes, std::vector<std::string> {"bootstrapper-v2"});
    // Enabling is refused before its first step, so no index file or folder is left behind without
    // a list entry.
    EXPECT_FALSE(fs::exists(user() / "mod"));
    EXPECT_EQ(dlc_load(), R"({"enabled_mods":["mod/gone.mod"]})");
}

TEST_F(ParadoxLauncher, ProcessNamesMatchWithOrWithoutExe)
{
    auto const ck3 = *find_paradox_game("ck3");
    // A process matches by its command name or by the last part of its path, with either kind of
    // slash, in any case and with or without .exe. That is how a game under Wine is found although
    // the command is wine64-preload. A process that matches both ways is reported once, a longer
    // name such as ck3x isn't a match, and another game's process is ignored.
    struct Case {
        platform::RunningProcess process;
        std::vector<std::string> found;
    } const cases[] = {
        {{1, "ck3", "/games/ck3/binaries/ck3", "", 0}, {"ck3"}},
        {{1, "CK3.EXE", "", "", 0}, {"ck3"}},
        {{1, "wine64-preload", "Z:\\games\\binaries\\ck3.exe", "", 0}, {"ck3"}},
        {{1, "dowser.exe", "", "", 0}, {"dowser"}},
        {{1, "bootstrapper-v2", "/opt/launcher/bootstrapper-v2.exe", "", 0}, {"bootstrapper-v2"}},
        {{1, "ck3x", "/bin/ck3x", "", 0}, {}},
        {{1, "eu4", "/games/eu4", "", 0}, {}},
    };
    for (auto const& c : cases) {
        auto running = find_running_processes(ck3, [&] { return std::vector {c.process}; });
        EXPECT_EQ(running, c.found) << c.process.command_name;
    }
}

TEST_F(ParadoxLauncher, ARealLauncherProcessIsSeen)
{
    // The game's own executable: the shared launcher names would be seen by
    // other tests running beside this one.
    auto const program = m_tree.path("bin/stellaris.exe");
    fs::create_directories(program.parent_path());
    // A copy of sleep under the game's name gives a harmless process that lives long enough to be
    // looked up.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    auto pid = platform::spawn_detached(program.string(), {"60"});
    ASSERT_TRUE(pid) << pid.error();
    // This context uses the real process list, not the fixture's.
    auto const system = ParadoxContext::from(test::TestMachine(m_tree.path("home")));
    // The lookup must come before the kill, and the check after it, so that the process is ended
    // whatever the result.
    auto running = find_running_processes(*find_paradox_game("stellaris"), system.processes);
    ::kill(*pid, SIGKILL);
    EXPECT_EQ(running, std::vector<std::string> {"stellaris"});
}

TEST_F(ParadoxLauncher, AManagedGameIsBoundThroughItsEnabledRule)
{
    auto context = storage::StorageContext::from(test::TestMachine(m_tree.path("home")));
    context.roaming_app_data_dir = [this]() -> Result<fs::path> { return m_tree.path("roaming"); };
    // A failed ASSERT inside the lambda returns from the lambda alone; the test itself goes on.
    auto set_rule = [&](std::optional<model::ParadoxRule> rule) {
        ASSERT_TRUE(storage::update_import_rules_file(context, [&](model::ImportRulesFile& file) -> Result<void> {
            file.games["g"].paradox = rule;
            return {};
        }));
    };
    // No rule at all means the game isn't bound, which is a success without a value, not an error.
    EXPECT_EQ(paradox_mode_game(context, "g").value(), std::nullopt);
    // A rule that is switched off isn't examined, so its bad key goes unreported. The same key
    // becomes an error once the rule is on.
    set_rule(model::ParadoxRule {false, "nonsense", true});
    EXPECT_EQ(paradox_mode_game(context, "g").value(), std::nullopt);
    set_rule(model::ParadoxRule {true, "nonsense", true});
    EXPECT_EQ(paradox_mode_game(context, "g").error(), "P社 模式里的游戏标识无效：nonsense");
    set_rule(model::ParadoxRule {true, "Stellaris", true});
    EXPECT_EQ(paradox_mode_game(context, "g").value()->key, "stellaris");
}

TEST_F(ParadoxLauncher, ScanListsContentFoldersByName)
{
    // The scan looks at the direct subfolders of the source, so this descriptor doesn't turn the
    // source into an entry.
    m_tree.write("src/descriptor.mod", "name=\"the source itself\"\n");
    fs::create_directories(m_tree.path("src/c/localisation"));
    fs::create_directories(m_tree.path("src/nothing/docs"));
    // Decoys: a folder named descriptor.mod, a plain file named common, and below them content one
    // level too deep. None of these makes its parent a mod.
    fs::create_directories(m_tree.path("src/dirdesc/descriptor.mod"));
    m_tree.write("src/markerfile/common", "not a folder");
    m_tree.write("src/中文/descriptor.mod", "name=\"中文名字\"\nsupported_version=\"1.*\"\n");
    fs::create_directories(m_tree.path("src/deep/inner/common"));

    auto folders = paradox_scan(" EU4", source());
    ASSERT_TRUE(folders) << folders.error();
    std::vector<std::string> names;
    for (auto const& folder : *folders)
        names.push_back(folder.name);
    // The list shows the descriptor's name where there is one and the folder's name otherwise,
    // which is why the last entry differs from its folder.
    EXPECT_EQ(names, (std::vector<std::string> {"Alpha", "Beta", "c", "中文名字"}));
    auto const& alpha = (*folders)[0];
    EXPECT_EQ(alpha.dependencies, "Beta");
    EXPECT_TRUE(alpha.has_descriptor);
    auto const& c = (*folders)[2];
    EXPECT_EQ(c.full_path, source() + "/c");
    EXPECT_FALSE(c.has_descriptor);
    // A missing version is shown as a dash.
    EXPECT_EQ(c.version, "-");
    EXPECT_EQ(c.supported_version, "-");
    EXPECT_EQ(c.index_file_name, "c.mod");
    EXPECT_EQ((*folders)[3].supported_version, "1.*");
    // The descriptor's Chinese name isn't used for the file, so the index takes the folder's name
    // while the list shows the other one.
    EXPECT_EQ((*folders)[3].index_file_name, "中文.mod");

    EXPECT_EQ(paradox_scan("eu5", source()).error(), "未知的 P社 游戏标识：eu5");
    // The source must be a folder; an existing file is reported like a missing one.
    EXPECT_EQ(paradox_scan("eu4", source() + "/descriptor.mod").error(), "mod 来源目录不存在：" + source() + "/descriptor.mod");
}

}
}
