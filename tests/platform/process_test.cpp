/*
 * Starts real programs, mostly short sh scripts, and checks what comes back: the bytes of both
 * output streams, the exit code, the time limit, the working folder, the environment and the error
 * text when nothing could be started. The opener tests run fake xdg-open and gdbus scripts, found
 * first on the PATH of a test machine. Such a script writes its arguments into a FIFO and the test
 * reads them back, so the FIFO has to exist before a script runs, and a reader has to come for the
 * script to finish.
 */
#include <future>
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/process.h"
#include "support/fifo.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

// A failed start is recorded here and turned into a default outcome, so the caller's own checks
// still run instead of reading a value that does not exist.
ProcessOutcome run_shell(std::string const& script, std::chrono::milliseconds limit = 30s)
{
    ProcessRequest request;
    request.program = "sh";
    request.args = {"-c", script};
    request.time_limit = limit;
    auto outcome = run_process(request);
    // The streamed text is evaluated only when the check fails, so error() is not asked of a
    // result that holds a value.
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    return outcome.value_or(ProcessOutcome {});
}

TEST(Process, CapturesOutputAndExitCode)
{
    // The doubled backslash reaches the shell as \n, which printf turns into a line feed. The
    // second text has none, so an added or trimmed line end would show.
    auto outcome = run_shell("printf 'out\\n'; printf 'err' >&2; exit 3");
    EXPECT_EQ(outcome.stdout_bytes, "out\n");
    EXPECT_EQ(outcome.stderr_bytes, "err");
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_FALSE(outcome.succeeded());
}

TEST(Process, StandardInputIsEmptyUnlessFed)
{
    // A reader of standard input must see end of input at once, never a terminal.
    auto outcome = run_shell("cat; test -t 0 && echo tty; echo done");
    // cat ends at once on empty input, and test -t 0 fails, which skips the first echo.
    EXPECT_EQ(outcome.stdout_bytes, "done\n");

    ProcessRequest request;
    request.program = "cat";
    // More than the 65536 bytes a Linux pipe holds by default: writing all the input before
    // reading any output would block, with cat stuck on its own full output pipe.
    request.stdin_data = std::string(200000, 'x');
    auto fed = run_process(request);
    ASSERT_TRUE(fed.has_value());
    EXPECT_EQ(fed->stdout_bytes.size(), 200000u);
    EXPECT_TRUE(fed->succeeded());
}

TEST(Process, HasNoControllingTerminal)
{
    // The parentheses matter: a failed redirection on the special builtin ":" may end the shell
    // that runs it, and here that is just the subshell. The outer redirection hides its message.
    auto outcome = run_shell("if (: < /dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
    EXPECT_EQ(outcome.stdout_bytes, "none\n");
}

TEST(Process, TimeLimitKillsTheWholeGroup)
{
    // The grandchild holds the output pipe open; the limit must still end the run.
    auto outcome = run_shell("sleep 30 & sleep 30", 200ms);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_FALSE(outcome.succeeded());

    // Both output pipes reach their end at once here while the shell sleeps on, so the limit has
    // to hold beyond the end of output too.
    auto closed = run_shell("exec >/dev/null 2>&1; sleep 30", 200ms);
    EXPECT_TRUE(closed.timed_out);
}

TEST(Process, WorkingFolderAndEnvironment)
{
    test::TempTree tree;
    ProcessRequest request;
    request.program = "sh";
    request.args = {"-c", "pwd; printf %s \"$KORVEL_X\""};
    request.working_dir = tree.root();
    request.extra_env = {{"KORVEL_X", "42"}};
    auto outcome = run_process(request);
    ASSERT_TRUE(outcome.has_value());
    // pwd ends its line and printf %s does not: the folder, a line feed, then 42.
    EXPECT_EQ(outcome->stdout_bytes, tree.root().string() + "\n42");
}

TEST(Process, MissingProgramFailsWithTheSystemText)
{
    ProcessRequest request;
    request.program = "korvel-no-such-program";
    auto outcome = run_process(request);
    ASSERT_FALSE(outcome.has_value());
    // A program that cannot be started is a failed result with the system's text, not an outcome
    // with an exit code.
    EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}

TEST(Opener, RefusesTargetsThatLookLikeOptions)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    EXPECT_EQ(machine.machine().opener->open("--help").error(), "拒绝打开以“-”开头的目标：--help");
    EXPECT_EQ(machine.machine().opener->open("").error(), "打开目标不能为空。");
}

// A stand-in xdg-open on PATH writes its arguments into a FIFO; reading the
// FIFO waits for it, so the test needs no sleep.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fifo = m_tree.path("args.fifo");
        ASSERT_TRUE(test::make_fifo(m_fifo));
        // Quoting "$@" keeps each argument whole and the brackets show where it ends. The
        // redirection stands after done, so the FIFO is opened once for the whole loop and the
        // reader meets a single end of file.
        auto script = m_tree.write("bin/xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + m_fifo.string() + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // A desktop without the file manager's interface, unless a test gives it one.
        fake_gdbus("exit 1\n");
        m_machine.environment().set("PATH", m_tree.path("bin").string() + ":/usr/bin:/bin");
    }

    void fake_gdbus(std::string const& body)
    {
        auto script = m_tree.write("bin/gdbus", "#!/bin/sh\n" + body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::string arguments_seen() { return test::read_fifo_report(m_fifo); }

    Opener const& opener() const { return *m_machine.machine().opener; }

    // Declared before m_machine, whose initializer asks this tree for a path; members are built in
    // the order of declaration.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    std::filesystem::path m_fifo;
};

TEST_F(FakeOpener, PassesTheTargetAsOneArgument)
{
    // Blanks and a semicolon would split the target or start a second command if a shell read it;
    // one pair of brackets proves that it stayed whole.
    ASSERT_TRUE(opener().open("https://example.invalid/a b?c=1;rm -rf x").has_value());
    EXPECT_EQ(arguments_seen(), "[https://example.invalid/a b?c=1;rm -rf x]");
}

TEST_F(FakeOpener, FileManagerShowsTheFolderOfAFile)
{
    // The gdbus from SetUp fails, so the report must come from xdg-open, which is given the parent
    // folder.
    auto file = m_tree.write("-odd/mod.txt", "x");
    ASSERT_TRUE(opener().show_in_file_manager(file).has_value());
    EXPECT_EQ(arguments_seen(), "[" + m_tree.path("-odd").string() + "]");
}

TEST_F(FakeOpener, FileManagerSelectsTheFileWhereItCan)
{
    // Takes the place of the failing script from SetUp and reports through the same FIFO.
    fake_gdbus("for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + m_fifo.string() + "'\n");
    auto file = m_tree.write("a b/it's.zip", "x");
    // gdbus is waited for, so the report is read while it runs.
    auto seen = std::async(std::launch::async, [this] { return arguments_seen(); });
    ASSERT_TRUE(opener().show_in_file_manager(file).has_value());
    // The blank becomes %20 and the apostrophe %27; left as it is, the apostrophe would end the
    // quoted string around the address. The path with the escapes is built as text, and no such
    // file exists.
    EXPECT_EQ(seen.get(),
        "[call][--session][--dest][org.freedesktop.FileManager1][--object-path][/org/freedesktop/FileManager1]"
        "[--method][org.freedesktop.FileManager1.ShowItems][['file://"
            + m_tree.path("a%20b/it%27s.zip").string() + "']][]");
}

}
}
