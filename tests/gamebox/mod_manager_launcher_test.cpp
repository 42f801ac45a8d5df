/*
 * Runs the launcher against a stub shell script and checks what the started child sees, as well as
 * the errors reported when nothing can be started. The script writes its report into a named pipe
 * that a background task reads, so the comparison uses text produced inside the child.
 */
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gamebox_fixture.h"
#include "mod_manager_launcher.h"
#include "platform/environment.h"

namespace korvel::gamebox::test {

namespace fs = std::filesystem;

namespace {

// The stub mod manager reports its working folder, argument count and session
// into a FIFO; reading the FIFO is the latch that the child has run.
std::string run_and_read_report(FakeGamebox const& box, fs::path const& fifo)
{
    // Opening a FIFO for reading blocks until a writer opens it, so the read runs in its own task,
    // started before the launch.
    auto report = std::async(std::launch::async, [fifo] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        std::string text;
        char buffer[512];
        // read returns 0 once the writer has closed its end, which marks the report as complete.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return text;
    });
    auto launched = launch_mod_manager(box.env());
    EXPECT_TRUE(launched) << launched.error();
    if (report.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return "the stub never reported";
    return report.get();
}

}

TEST(ModManagerLauncher, StartsKorvelBesideTheProgramWithNoArgumentsInItsFolder)
{
    FakeGamebox box;
    auto fifo = box.tree.path("report.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // For the last field the script compares its session id with its process id. They match only
    // for a session leader; otherwise the field stays empty.
    auto stub = box.tree.write("install/mod_manager/korvel",
        "#!/bin/sh\n"
        "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
        "printf '%s|%s|%s|%s' \"$(pwd)\" \"$#\" \"$HOME\" \"$([ \"$sid\" = $$ ] && echo own-session)\" > "
            + fifo.string() + "\n");
    ::chmod(stub.c_str(), 0755);
    // The child inherits our environment: the test program's private HOME.
    auto const home = platform::env_var("HOME");
    ASSERT_TRUE(home.has_value());

    std::string report = run_and_read_report(box, fifo);
    EXPECT_EQ(report, box.tree.path("install/mod_manager").string() + "|0|" + *home + "|own-session");
}

TEST(ModManagerLauncher, MissingOrUnstartableProgramIsReported)
{
    FakeGamebox box;
    auto program = box.tree.path("install/mod_manager/korvel");
    auto missing = launch_mod_manager(box.env());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "未找到 Korvel，请确认已随游戏盒子分发：" + program.string());

    fs::create_directories(program); // a folder of that name passes the existence test only
    auto folder = launch_mod_manager(box.env());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "启动 Korvel失败：Permission denied (os error 13)");

    GameboxEnvironment bare = box.env();
    // A bare file name has an empty parent path, so there is no folder to look beside.
    bare.executable_path = []() -> Result<fs::path> { return fs::path("zubgame"); };
    EXPECT_EQ(launch_mod_manager(bare).error(), "无法定位 exe 目录");
}

}
