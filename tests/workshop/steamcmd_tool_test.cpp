/*
 * Covers what surrounds a SteamCMD run: choosing and narrowing its folder, finding or placing the
 * program, spotting running copies, the kill timers, the saved login and the rotating log. The
 * folder, program, login and log tests work on real files in temporary trees, and many of them
 * build on what an earlier step in the same test left behind, so their order matters. Process
 * lists, sleeping and time are passed in, which lets the timer tests cover minutes without
 * waiting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_steamcmd.h"
#include "support/manual_clock.h"
#include "support/temp_tree.h"
#include "workshop/saved_login.h"
#include "workshop/steamcmd_tool.h"
#include "workshop/workshop_log.h"

namespace korvel::workshop {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(fs::path const& path)
{
    // The mask keeps the set-id and sticky bits too, so comparing with owner_all also fails if one
    // of those is set. Links are followed, so a link gives the mode of its target.
    return fs::status(path).permissions() & fs::perms::all;
}

class SteamcmdToolDir : public ::testing::Test {
protected:
    SteamcmdFolderPlaces places(fs::path root, std::optional<fs::path> data_home, Result<fs::path> temp) const
    {
        SteamcmdFolderPlaces places;
        // The callbacks outlive the parameters and therefore hold copies. The temp value may be a
        // Failure, which lets a test act out a machine without a usable temp folder.
        places.storage_root = [root] { return Result<fs::path>(root); };
        places.data_home = std::move(data_home);
        places.temp_root = [temp] { return temp; };
        return places;
    }

    test::TempTree m_tree;
};

TEST_F(SteamcmdToolDir, PicksTheFirstAsciiFolderThatCanBeMade)
{
    // SteamCMD cannot start from a path with non-ASCII characters, so such folders are passed
    // over. The order is storage root, then data folder, then temp folder; the last two use
    // "mod-manager" as the parent name instead of "download-tools".
    auto const ascii_root = m_tree.path("store");
    auto const wide_root = m_tree.path("模组库");
    auto const data = m_tree.path("data");
    auto const wide_data = m_tree.path("数据");
    auto const temp = m_tree.path("tmp");
    fs::create_directories(temp);

    auto primary = steamcmd_tool_dir(places(ascii_root, data, temp));
    ASSERT_TRUE(primary) << primary.error();
    EXPECT_EQ(*primary, ascii_root / "download-tools" / "steamcmd");
    EXPECT_EQ(mode_of(*primary), fs::perms::owner_all);
    // The parent folder is made private too, not just the last one.
    EXPECT_EQ(mode_of(ascii_root / "download-tools"), fs::perms::owner_all);

    auto in_data = steamcmd_tool_dir(places(wide_root, data, temp));
    ASSERT_TRUE(in_data) << in_data.error();
    EXPECT_EQ(*in_data, data / "mod-manager" / "steamcmd");
    EXPECT_EQ(mode_of(*in_data), fs::perms::owner_all);

    auto in_temp = steamcmd_tool_dir(places(wide_root, wide_data, temp));
    ASSERT_TRUE(in_temp) << in_temp.error();
    EXPECT_EQ(*in_temp, temp / "mod-manager" / "steamcmd");

    // A file where the fallback's folder would go, and no temp folder.
    m_tree.write("blocked/mod-manager", "");
    // The storage root is refused for its name, the data folder is blocked by the file and the
    // temp folder reports a failure. With no choice left, the caller gets one general text rather
    // than the cause of the last attempt.
    auto none = steamcmd_tool_dir(places(wide_root, m_tree.path("blocked"), Failure("no temp")));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoAsciiToolDirText);
}

TEST_F(SteamcmdToolDir, TellsWhyThePrimaryFolderFails)
{
    // A file with the parent's name makes creation fail below a root whose name is acceptable. The
    // error then says so instead of complaining about missing ASCII folders.
    m_tree.write("store/download-tools", "a file");
    auto made = steamcmd_tool_dir(places(m_tree.path("store"), std::nullopt, Failure("x")));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("创建 SteamCMD 目录失败: ")) << made.error();

    SteamcmdFolderPlaces broken = places(m_tree.root(), std::nullopt, Failure("x"));
    // A failure to find the storage root is passed on word for word.
    broken.storage_root = [] { return Result<fs::path>(Failure("存储根目录无效")); };
    EXPECT_EQ(steamcmd_tool_dir(broken).error(), "存储根目录无效");
}

TEST_F(SteamcmdToolDir, AToolFolderTheUserMadeIsNarrowedToTheUser)
{
    auto const root = m_tree.path("store");
    auto const tool = root / "download-tools" / "steamcmd";
    fs::create_directories(tool);
    // The mode is set outright because the one given at creation depends on the umask of whoever
    // runs the tests.
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    m_tree.write((tool / "login.json").string(), R"({"username":"bob"})");
    auto made = steamcmd_tool_dir(places(root, std::nullopt, Failure("x")));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, tool);
    EXPECT_EQ(mode_of(tool), fs::perms::owner_all);
    EXPECT_EQ(m_tree.read((tool / "login.json").string()), R"({"username":"bob"})");

    // A link in its place is never followed nor narrowed.
    auto const other = m_tree.path("other");
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The real folder has to go first, since a link cannot be created where something already
    // exists.
    fs::remove_all(tool);
    fs::create_directory_symlink(other, tool);
    auto linked = steamcmd_tool_dir(places(root, std::nullopt, Failure("x")));
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().ends_with("不是当前用户的私有文件夹")) << linked.error();
    // The link's target keeps its mode of 0705, which shows that the narrowing was not applied
    // through the link.
    EXPECT_EQ(mode_of(other), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(SteamcmdToolDir, CarriesTheSavedLoginOnceAndNeverOverwrites)
{
    // This root is not ASCII, so the tool folder moves to the data folder, and the login files are
    // copied over from the place they had under the root.
    auto const root = m_tree.path("模组库");
    m_tree.write("模组库/download-tools/steamcmd/login.json", R"({"username":"bob"})");
    m_tree.write("模组库/download-tools/steamcmd/config/config.vdf", "cached");
    auto const data = m_tree.path("data");

    auto first = steamcmd_tool_dir(places(root, data, Failure("x")));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(m_tree.read((*first / "login.json").string()), R"({"username":"bob"})");
    EXPECT_EQ(m_tree.read((*first / "config" / "config.vdf").string()), "cached");
    EXPECT_FALSE(fs::exists(*first / "config" / "config.vdf.bak"));

    // Copying is decided file by file. The login already exists at the new place, so the changed
    // source does not replace it, while the backup was missing there and is carried over now.
    m_tree.write("模组库/download-tools/steamcmd/login.json", R"({"username":"eve"})");
    m_tree.write("模组库/download-tools/steamcmd/config/config.vdf.bak", "backup");
    auto second = steamcmd_tool_dir(places(root, data, Failure("x")));
    ASSERT_TRUE(second);
    EXPECT_EQ(m_tree.read((*second / "login.json").string()), R"({"username":"bob"})");
    EXPECT_EQ(m_tree.read((*second / "config" / "config.vdf.bak").string()), "backup");
}

TEST(SteamcmdProgramSearch, UsesTheToolFolderThenTheResourcesThenPath)
{
    test::TempTree tree;
    auto const tool = tree.path("tool");
    auto const resources = tree.path("resources");
    auto const bin = tree.path("bin");
    fs::create_directories(tool);
    fs::create_directories(tree.path("empty"));

    // The bin folder does not exist yet, so neither the tool folder, the resources nor the search
    // path has a program to offer.
    auto none = find_steamcmd_program(platform::posix_file_layer(), tool, {tree.path("empty")}, bin.string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoSteamcmdText);

    test::install_fake_steamcmd_command(bin);
    // The path is split at colons, and an entry that does not exist is skipped without an error.
    auto on_path = find_steamcmd_program(platform::posix_file_layer(), tool, {tree.path("empty")}, "/nonexistent:" + bin.string());
    ASSERT_TRUE(on_path) << on_path.error();
    EXPECT_EQ(on_path->program, bin / "steamcmd");
    EXPECT_TRUE(on_path->system_command);

    test::install_fake_steamcmd_files(resources / "steamcmd");
    // The command in bin is still there, so this also shows that resources come before the search
    // path. The files are copied into the tool folder and the copy is what gets returned, not the
    // one in the resources.
    auto copied = find_steamcmd_program(platform::posix_file_layer(), tool, {tree.path("empty"), resources}, bin.string());
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->program, tool / "steamcmd.sh");
    EXPECT_FALSE(copied->system_command);
    EXPECT_TRUE(fs::exists(tool / "linux32" / "steamcmd"));

    // Once placed, the tool folder's copy is used without any resources.
    auto placed = find_steamcmd_program(platform::posix_file_layer(), tool, {}, std::nullopt);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->program, tool / "steamcmd.sh");

    // A script that may not run does not count.
    fs::permissions(tool / "steamcmd.sh", fs::perms::owner_read | fs::perms::owner_write);
    // With no resources and no search path there is nothing to fall back on, so the error shows
    // that the script itself was turned down.
    EXPECT_EQ(find_steamcmd_program(platform::posix_file_layer(), tool, {}, std::nullopt).error(), kNoSteamcmdText);
}

TEST(SteamcmdProcesses, OnlyTheUsersOwnSteamcmdCounts)
{
    // The user id is passed in, so the result does not depend on who runs the tests.
    uid_t const me = 1000;
    struct Case {
        platform::RunningProcess process;
        bool counts;
    };
    // A process counts if its program is named exactly steamcmd, or if a shell runs steamcmd.sh.
    // The name "mysteamcmd" does not match, and a process of another user is left out even if that
    // user is root.
    Case const cases[] = {
        {{1, "steamcmd", "/t/linux32/steamcmd", "+login", me}, true},
        {{2, "bash", "/bin/bash", "/t/steamcmd.sh", me}, true},
        {{3, "steamcmd", "steamcmd", "", me}, true},
        {{4, "steamcmd", "/t/linux32/steamcmd", "", 1001}, false},
        {{5, "bash", "/bin/bash", "/t/steamcmd.sh", 0}, false},
        {{6, "mysteamcmd", "/t/mysteamcmd", "", me}, false},
        {{7, "bash", "/bin/bash", "-c", me}, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_steamcmd_process(c.process, me), c.counts) << c.process.pid;
        EXPECT_EQ(steamcmd_is_running([&] { return std::vector {c.process}; }, me), c.counts) << c.process.pid;
    }
}

TEST(SteamcmdWatchdogs, KillOnlyWhenTheRunIsStillGoing)
{
    // The flag is shared with the watchdog, which looks at it between sleeps of one second. It is
    // set during the tenth sleep here, so there is no eleventh and nothing is killed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    int sleeps = 0;
    int kills = 0;
    auto kill = [&] { ++kills; };
    process_watchdog_300s(done, kill, [&](std::chrono::milliseconds tick) {
        EXPECT_EQ(tick, std::chrono::seconds(1));
        if (++sleeps == 10)
            done->store(true);
    });
    EXPECT_EQ(sleeps, 10);
    EXPECT_EQ(kills, 0);

    done->store(false);
    sleeps = 0;
    // The flag stays false this time, so the watchdog sleeps 300 times for one second and then
    // kills once. The kill count is not reset and carries on through the rest of the test.
    process_watchdog_300s(done, kill, [&](std::chrono::milliseconds) { ++sleeps; });
    EXPECT_EQ(sleeps, 300);
    EXPECT_EQ(kills, 1);

    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds slept {};
    auto sleep = [&](std::chrono::milliseconds wait) { slept += wait; };
    // When the callback says true after the 20 seconds, the run is over: nothing is killed and the
    // timeout flag stays unset. When it says false, as in the second call, both happen.
    process_kill_after_20s(
        answered, timed_out, [] { return true; }, kill, sleep);
    EXPECT_EQ(slept, std::chrono::seconds(20));
    EXPECT_FALSE(timed_out->load());
    EXPECT_EQ(kills, 1);
    process_kill_after_20s(
        answered, timed_out, [] { return false; }, kill, sleep);
    EXPECT_TRUE(timed_out->load());
    EXPECT_EQ(kills, 2);
}

TEST(SavedLogins, AnswerTheStoredNameOrNone)
{
    test::TempTree tree;
    EXPECT_FALSE(read_saved_login(tree.root()));
    struct Case {
        std::string_view content;
        std::optional<std::string> name;
    };
    // Extra keys are ignored, but a username given twice makes the file unreadable instead of
    // letting one of the two win.
    Case const cases[] = {
        {R"({"username":"bob"})", "bob"},
        {R"({"username":" bob ","password":"hunter2"})", " bob "},
        {R"({"username":"   "})", std::nullopt},
        {R"({"name":"bob"})", std::nullopt},
        {"not json", std::nullopt},
        {R"({"username":"a","username":"b"})", std::nullopt},
    };
    for (auto const& c : cases) {
        tree.write("login.json", c.content);
        EXPECT_EQ(read_saved_login(tree.root()), c.name) << c.content;
    }
}

TEST(WorkshopLogFile, RotatesOnlyBeyondTwoMebibytes)
{
    test::TempTree tree;
    test::ManualClock clock(test::ManualClock::WallTime(std::chrono::sys_days(std::chrono::March / 5 / 2024)
        + std::chrono::hours(7) + std::chrono::minutes(8) + std::chrono::seconds(9)));
    EXPECT_EQ(local_timestamp_string(clock), "2024-03-05 07:08:09");

    // An earlier rotated file is put in place so that the test can tell whether it was kept or
    // replaced.
    tree.write("logs/workshop.log.1", "older");
    // A file of exactly the limit is left alone; one byte more makes the next open rotate it.
    tree.write("logs/workshop.log", std::string(kWorkshopLogRotateBytes, 'a'));
    auto kept = WorkshopLog::open(platform::posix_file_layer(), tree.path("logs"), clock);
    EXPECT_EQ(fs::file_size(tree.path("logs/workshop.log")), kWorkshopLogRotateBytes);
    EXPECT_EQ(tree.read("logs/workshop.log.1"), "older");

    EXPECT_TRUE(kept.enabled());

    tree.write("logs/workshop.log", std::string(kWorkshopLogRotateBytes + 1, 'a'));
    auto rotated = WorkshopLog::open(platform::posix_file_layer(), tree.path("logs"), clock);
    // Opening moves the full file away but does not create a new one. The first append does that,
    // so the file then holds a single line.
    EXPECT_FALSE(fs::exists(tree.path("logs/workshop.log")));
    EXPECT_EQ(fs::file_size(tree.path("logs/workshop.log.1")), kWorkshopLogRotateBytes + 1);
    rotated.append("stage", "开始");
    EXPECT_EQ(tree.read("logs/workshop.log"), "[2024-03-05 07:08:09][stage] 开始\n");

    // Without a log folder the log is disabled, yet append may still be called, so callers need no
    // check of their own.
    auto none = WorkshopLog::open(platform::posix_file_layer(), std::nullopt, clock);
    EXPECT_FALSE(none.enabled());
    none.append("result", "nothing");
}

}
}
