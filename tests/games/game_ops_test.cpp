/*
 * Runs the game operations end to end: setup checks, launching, log export and opening outside
 * targets. A test lays out folders in a temp tree, stores one game under the id g1, calls the
 * operation and compares the answer, including the exact Chinese error texts. Where a child
 * process is started, a small shell script stands in for the program and reports through a FIFO,
 * so the test waits for the child without sleeping. Scripts must be in the temp bin folder before
 * the operation that looks for them.
 */
#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "games/launch.h"
#include "games/logs.h"
#include "games/validation.h"
#include "games_fixture.h"
#include "storage/game_registry.h"
#include "support/fifo.h"

namespace korvel::games {

namespace fs = std::filesystem;

// Gives the tests a storage root, a private bin folder at the front of the search path, and
// builders for a game record and for reporting scripts.
class GameOps : public test_support::GamesFixture {
protected:
    GameOps()
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("root").string();
        folder(m_tree.path("root"));
        // The context's own PATH holds the temp bin folder alone. The machine's PATH puts that
        // folder first, so a script there wins over a system program of the same name, while the
        // system folders still supply the tools that scripts need.
        m_env["PATH"] = folder(m_tree.path("bin")).string();
        // Children are found on the machine's PATH.
        m_machine.environment().set("PATH", m_tree.path("bin").string() + ":/usr/bin:/bin");
    }

    void register_game(model::UserGame game)
    {
        // The saved list holds just this game, so a loop can store a new g1 on each pass and
        // expect that record to answer. A failed ASSERT returns from this helper only; the calling
        // test goes on.
        ASSERT_TRUE(storage::save_user_games(m_context, {std::move(game)}));
    }

    static model::UserGame game_at(std::optional<fs::path> install, std::string hint)
    {
        model::UserGame game;
        game.id = "g1";
        game.name = "Game";
        game.executable_hint = std::move(hint);
        // With no install path the field stays unset, which is a different case from a path that
        // does not exist.
        if (install)
            game.install_dir = path_to_string(*install);
        return game;
    }

    // A FIFO for a child's report: reading it waits for the child itself.
    fs::path report_fifo(std::string const& name)
    {
        fs::path path = m_tree.path(name);
        // EXPECT is used because ASSERT needs a function that returns void, and this one returns
        // the path.
        EXPECT_TRUE(test::make_fifo(path)) << path;
        return path;
    }

    // A stand-in for the desktop's opener that records its arguments.
    fs::path fake_opener()
    {
        fs::path record = report_fifo("opened.fifo");
        // Each argument is printed in its own brackets, so a target split in two would show as
        // "[a][b]". Quoting "$@" keeps spaces inside an argument intact.
        executable_script(m_tree.path("bin/xdg-open"), "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record.string() + "'");
        return record;
    }
};

TEST_F(GameOps, SetupChecksAnswerFlagsAndWarnings)
{
    fs::path install = folder(m_tree.path("install"));
    file(install / "game.exe");
    fs::path mods = folder(m_tree.path("mods"));
    fs::path saves = folder(m_tree.path("saves"));
    fs::path a_file = file(m_tree.path("plain-file"));
    struct Case {
        std::optional<fs::path> install, mods, saves;
        std::string hint;
        bool install_exists, exe_exists, mods_exists, saves_exists;
        std::vector<std::string> warnings;
    };
    // Warnings come in the order install, mods, saves. A regular file as install path counts as
    // existing, so the warning is about the executable. When the install path is gone, the
    // executable flag is false too, but only the missing folder is reported.
    std::vector<Case> const cases {
        {std::nullopt, std::nullopt, std::nullopt, "", false, false, false, false,
            {"尚未配置安装目录。", "尚未配置模组目录。", "尚未配置存档目录。"}},
        {install, mods, saves, "game.exe", true, true, true, true, {}},
        {a_file, mods, saves, "game.exe", true, false, true, true, {"安装目录存在，但未找到可执行文件。"}},
        {m_tree.path("gone"), m_tree.path("gone-mods"), m_tree.path("gone-saves"), "game.exe", false, false, false,
            false, {"安装目录不存在。", "模组目录不存在。", "存档目录不存在。"}},
    };
    for (auto const& c : cases) {
        auto game = game_at(c.install, c.hint);
        if (c.mods)
            game.mods_dir = c.mods->string();
        if (c.saves)
            game.saves_dir = c.saves->string();
        register_game(game);
        auto check = validate_game_setup(m_context, "g1");
        // ASSERT stops the test here because the lines below read through the result.
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check->game_id, "g1");
        EXPECT_EQ(check->install_dir_exists, c.install_exists);
        EXPECT_EQ(check->executable_exists, c.exe_exists);
        EXPECT_EQ(check->mods_dir_exists, c.mods_exists);
        EXPECT_EQ(check->saves_dir_exists, c.saves_exists);
        EXPECT_EQ(check->warnings, c.warnings);
    }
    EXPECT_EQ(validate_game_setup(m_context, "other").error(), "未找到对应的游戏。");
}

TEST_F(GameOps, LaunchStartsANativeProgramInItsOwnFolder)
{
    fs::path install = folder(m_tree.path("install"));
    fs::path marker = report_fifo("marker.fifo");
    // In spite of its .exe name this is a shell script with a "#!" line, and it is started
    // directly. The tests for Windows programs write files that begin with "MZ" instead.
    executable_script(install / "bin/game.exe", "pwd > '" + marker.string() + "'");
    // The launch level must not change the outcome: for 0, 1 and 5 the program runs in
    // install/bin, the folder that holds it, not in install.
    for (std::uint32_t level : {0u, 1u, 5u}) {
        auto game = game_at(install, " GAME.EXE ");
        game.launch_level = level;
        register_game(game);
        auto launched = launch_game(m_context, "g1");
        ASSERT_TRUE(launched) << launched.error();
        EXPECT_TRUE(launched->launched);
        EXPECT_EQ(launched->executable_path, path_to_string(install / "bin/game.exe"));
        EXPECT_EQ(launched->working_dir, path_to_string(install / "bin"));
        // Reading on each pass waits for that pass's child, so its report can't be mistaken for
        // the next one. The newline comes from pwd.
        EXPECT_EQ(test::read_fifo_report(marker), (install / "bin").string() + "\n");
    }
}

TEST_F(GameOps, LaunchOpensASteamWindowsGameThroughSteam)
{
    fs::path library = home() / ".local/share/Steam";
    manifest(library, "620", "Portal 2", "Portal 2");
    fs::path install = folder(library / "steamapps/common/Portal 2");
    file(install / "portal2.exe", "MZ\x90\x00 windows program");
    register_game(game_at(install, "portal2.exe"));
    // The opener script has to exist before the launch, since the launch hands the Steam address
    // to it.
    fs::path opened = fake_opener();
    auto launched = launch_game(m_context, "g1");
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(test::read_fifo_report(opened), "[steam://rungameid/620]");

    // Added with its executable in a sub-folder at launch level 1, the game's
    // install folder lies below the Steam folder; it is still a Steam game.
    fs::path deeper = folder(install / "bin/win64");
    file(deeper / "portal2.exe", "MZ\x90\x00 windows program");
    register_game(game_at(deeper, "portal2.exe"));
    launched = launch_game(m_context, "g1");
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(launched->working_dir, path_to_string(deeper));
    // The same FIFO serves a second launch, because the first report was read to its end above.
    EXPECT_EQ(test::read_fifo_report(opened), "[steam://rungameid/620]");
}

TEST_F(GameOps, LaunchRunsAnotherWindowsProgramUnderWine)
{
    fs::path install = folder(m_tree.path("install"));
    // The hint "game.exe" has neither the folder nor the capitals of Bin/Game.exe. Wine must be
    // given the full path as spelled on disk and be started in Bin.
    file(install / "Bin/Game.exe", "MZ windows program");
    fs::path record = report_fifo("wine.fifo");
    // printf writes no newline, so the expected text is just the path, a bar and the working
    // folder.
    executable_script(m_tree.path("bin/wine"), "printf '%s|%s' \"$1\" \"$PWD\" > '" + record.string() + "'");
    register_game(game_at(install, "game.exe"));
    auto launched = launch_game(m_context, "g1");
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(test::read_fifo_report(record), (install / "Bin/Game.exe").string() + "|" + (install / "Bin").string());
}

TEST_F(GameOps, LaunchFailures)
{
    fs::path install = folder(m_tree.path("install"));
    file(install / "windows.exe", "MZ program");
    folder(install / "folder.exe");
    struct Case {
        std::optional<fs::path> install;
        std::string hint;
        std::string error;
    };
    // A blank hint and an unknown one share a message. windows.exe fails because this test sets up
    // neither a Steam library nor a wine script. folder.exe passes the search, which accepts
    // folders, and fails only when the system is asked to run it, so the system's own text comes
    // back.
    std::vector<Case> const cases {
        {std::nullopt, "game.exe", "当前游戏还没有配置安装目录。"},
        {m_tree.path("missing"), "game.exe", "安装目录不存在。"},
        {install, "   ", "没有找到可启动的游戏执行文件。"},
        {install, "other.exe", "没有找到可启动的游戏执行文件。"},
        {install, "windows.exe", "这是 Windows 程序，但本机没有可以启动它的 Steam 或 wine。"},
        {install, "folder.exe", "Permission denied (os error 13)"},
    };
    for (auto const& c : cases) {
        register_game(game_at(c.install, c.hint));
        auto launched = launch_game(m_context, "g1");
        ASSERT_FALSE(launched) << c.hint;
        EXPECT_EQ(launched.error(), c.error);
    }
    // Ids are compared with case: g1 is stored, G1 is unknown.
    EXPECT_EQ(launch_game(m_context, "G1").error(), "未找到对应的游戏。");
}

TEST_F(GameOps, LogsFolderAndExport)
{
    auto logs = get_log_dir_path(m_context);
    ASSERT_TRUE(logs) << logs.error();
    EXPECT_EQ(*logs, m_tree.path("root/logs").string());
    // Asking for the path also makes the folder, which the export and the file writes below rely
    // on.
    EXPECT_TRUE(fs::is_directory(*logs));

    fs::path target = m_tree.path("export");
    // The target ends in a full-width space. Trimming has to know Unicode blanks, or that
    // character would become part of the folder name.
    auto empty = export_logs(m_context, " " + target.string() + "　");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->message, "已导出 0 个日志文件到目录。");
    ASSERT_TRUE(empty->path);
    // An export goes into a child folder of the target with a prefixed name, not straight into the
    // target. This holds even with no logs to copy.
    EXPECT_EQ(fs::path(*empty->path).parent_path(), target);
    EXPECT_TRUE(fs::path(*empty->path).filename().string().starts_with("korvel-logs-"));

    file(fs::path(*logs) / "korvel.log", "one");
    file(fs::path(*logs) / "ai.log", "two");
    file(fs::path(*logs) / "workshop.log", "three");
    // This fourth file sits in a sub-folder. The count stays at three and no "old" folder appears,
    // so only files directly in the log folder are exported.
    file(fs::path(*logs) / "old/korvel.log.1", "sub");
    auto three = export_logs(m_context, target.string());
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->message, "已导出 3 个日志文件到目录。");
    EXPECT_EQ(read(fs::path(*three->path) / "ai.log"), "two");
    EXPECT_FALSE(fs::exists(fs::path(*three->path) / "old"));

    EXPECT_EQ(export_logs(m_context, "  ").error(), "请选择导出目录。");
}

TEST_F(GameOps, ExternalTargetsGoToTheOpenerAsOneArgument)
{
    fs::path opened = fake_opener();
    // The characters & and | would end or pipe a command if the address went through a shell, so
    // they must arrive unchanged inside one pair of brackets.
    ASSERT_TRUE(open_external_target(*m_context.machine.opener, "https://example.com/a?x=1&y=2|z"));
    EXPECT_EQ(test::read_fifo_report(opened), "[https://example.com/a?x=1&y=2|z]");
    fs::path local = folder(m_tree.path("some folder"));
    // A local path is accepted because the folder exists, and the blanks around it are removed
    // before it is passed on.
    ASSERT_TRUE(open_external_target(*m_context.machine.opener, " " + local.string() + " "));
    EXPECT_EQ(test::read_fifo_report(opened), "[" + local.string() + "]");

    struct Case {
        std::string target;
        std::string error;
    };
    // "-x" could be read as an option by the opener. A steam address is refused here although
    // launching a game sends one to the opener itself, so this entry point has the narrower rule.
    std::vector<Case> const cases {
        {" 　", "目标链接不能为空。"},
        {"-x", "只能打开 http/https 链接或已存在的本地路径：-x"},
        {"steam://install/1", "只能打开 http/https 链接或已存在的本地路径：steam://install/1"},
        {"relative/path", "只能打开 http/https 链接或已存在的本地路径：relative/path"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(open_external_target(*m_context.machine.opener, c.target).error(), c.error);
}

}
