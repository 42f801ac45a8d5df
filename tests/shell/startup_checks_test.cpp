/*
 * Checks how the startup report is put together, stored and announced. Most tests feed it from a
 * made-up machine whose functions read their fields at call time, so a test can change the machine
 * between two runs. The report is first built directly, then run through the command dispatcher,
 * from the tray, and from a page load that defers it. The last test uses the real services with a
 * shell script standing in for dotnet.
 */
#include <sys/stat.h>

#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async_runtime.h"
#include "commands/dispatcher.h"
#include "model/codecs.h"
#include "shell/startup_checks.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::shell {
namespace {

namespace fs = std::filesystem;

model::GameSetupCheck game_check(std::string id, std::vector<std::string> warnings)
{
    model::GameSetupCheck check;
    check.game_id = std::move(id);
    check.warnings = std::move(warnings);
    return check;
}

// A library and a machine made up by each test.
struct FakeMachine {
    model::RuntimeDiagnostics runtime;
    std::vector<std::string> game_ids;
    // Must hold an entry for each id in game_ids whose check is reached, since the lookup throws
    // for an unknown id.
    std::map<std::string, Result<model::GameSetupCheck>> checks;
    std::optional<std::string> state_error;
    bool run_on_launch = true;
    std::optional<std::string> settings_error;
    std::optional<std::string> cleanup_error;
    // Atomic because the deferred run counts on a worker thread.
    std::atomic<int> cleanups {0};
    std::atomic<int> builds {0};

    // The functions hold a pointer to this object, not a copy of its values. Later changes to the
    // fields therefore take effect in services already handed out, and the machine must outlive
    // them. The storage_issues and settled_at_start hooks stay unset; tests that need them add
    // their own.
    StartupCheckServices services()
    {
        StartupCheckServices s;
        s.mod_manager_state = [this]() -> Result<model::ModManagerState> {
            // Counted before the error check, so a failed read of the list counts too.
            ++builds;
            if (state_error)
                return fail_text(*state_error);
            model::ModManagerState state;
            state.runtime_diagnostics = runtime;
            // Games keep the order of game_ids, which the order of the report's issues is checked
            // against.
            for (auto const& id : game_ids) {
                model::GameView view;
                view.id = id;
                state.games.push_back(view);
            }
            return state;
        };
        s.validate_game_setup = [this](std::string const& id) { return checks.at(id); };
        // A fixed time, so that the report's text can be compared exactly.
        s.now_unix = [] { return std::uint64_t {1765000000}; };
        s.clean_legacy_app_data = [this]() -> Result<void> {
            ++cleanups;
            if (cleanup_error)
                return fail_text(*cleanup_error);
            return {};
        };
        // Reads the setting on each call, with an error text taking the place of the settings when
        // one is set.
        s.load_settings = [this]() -> Result<storage::DesktopShellSettings> {
            if (settings_error)
                return fail_text(*settings_error);
            storage::DesktopShellSettings settings;
            settings.runStartupChecksOnLaunch = run_on_launch;
            return settings;
        };
        return s;
    }
};

// A failed build is recorded as a test failure and gives an empty list, so the caller's comparison
// can still run.
std::vector<std::string> issues_of(FakeMachine& machine)
{
    auto report = build_startup_check_report(machine.services());
    EXPECT_TRUE(report) << report.error();
    return report ? report->issues : std::vector<std::string> {};
}

TEST(StartupCheckReport, IssuesInTheirOrder)
{
    // One machine is improved step by step, so each expected list shows what the last change
    // removed or added.
    FakeMachine machine;
    // No dotnet, no games.
    EXPECT_EQ(issues_of(machine), std::vector<std::string> {"未检测到 dotnet 运行时。"});
    // dotnet with other runtimes only.
    machine.runtime.dotnet_available = true;
    // The missing desktop runtime is named only once dotnet itself is found; the two sentences
    // never stand together in these cases.
    EXPECT_EQ(issues_of(machine), std::vector<std::string> {"已检测到 dotnet，但缺少 Windows Desktop Runtime 8.x。"});
    // Everything the machine needs, then games with warnings in list order.
    machine.runtime.desktop_runtime8_installed = true;
    EXPECT_TRUE(issues_of(machine).empty());
    machine.game_ids = {"stardew", "ck3", "rimworld"};
    machine.checks.emplace("stardew", game_check("stardew", {"未找到游戏安装目录。", "未找到 Mods 目录。"}));
    // A game without warnings adds no issue but still counts among the three gameChecks.
    machine.checks.emplace("ck3", game_check("ck3", {}));
    machine.checks.emplace("rimworld", game_check("rimworld", {"未找到存档目录。"}));
    EXPECT_EQ(issues_of(machine),
        (std::vector<std::string> {"stardew: 未找到游戏安装目录。", "stardew: 未找到 Mods 目录。", "rimworld: 未找到存档目录。"}));

    auto report = build_startup_check_report(machine.services());
    ASSERT_TRUE(report);
    auto text = json::write_compact(*report);
    // The order of the fields is checked on the text, because the parsed object sorts its keys and
    // would hide it.
    EXPECT_EQ(text.find("{\"checkedAtUnix\":1765000000,\"runtimeDiagnostics\":{"), 0U) << text;
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["gameChecks"].size(), 3U);
    EXPECT_EQ(json["gameChecks"][1]["gameId"], "ck3");
    EXPECT_LT(text.find("\"gameChecks\""), text.find("\"issues\""));
}

// What is wrong with the store comes first, and is said even when the game
// list cannot be read because of it.
TEST(StartupCheckReport, StorageIssuesComeFirstAndOutliveAnUnreadableList)
{
    FakeMachine machine;
    // A complete runtime keeps the dotnet sentences out, so the storage sentence has to stand
    // alone.
    machine.runtime.dotnet_available = true;
    machine.runtime.desktop_runtime8_installed = true;
    auto services = machine.services();
    services.storage_issues = [] { return std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store"}; };
    auto report = build_startup_check_report(services);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->issues, std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store"});
    // The services made above see this change through their pointer to the machine, so the second
    // run fails to read the list.
    machine.state_error = "database or disk is full";
    report = build_startup_check_report(services);
    // An unreadable list ends the run with an error when there is nothing else to say; with a
    // storage issue present the report still succeeds.
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->issues, std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store"});
}

// What the start settled of runs cut off comes right after the store's
// issues, before the games' warnings, and outlives an unreadable list too.
TEST(StartupCheckReport, RunsTheStartSettledAreNamedAfterTheStoresIssues)
{
    FakeMachine machine;
    machine.runtime.dotnet_available = true;
    machine.runtime.desktop_runtime8_installed = true;
    machine.game_ids = {"g1"};
    // The game warning is there to show the order: store first, then the settled run, then the
    // games.
    machine.checks.emplace("g1", game_check("g1", {"未找到存档目录。"}));
    auto services = machine.services();
    services.storage_issues = [] { return std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store"}; };
    std::string const settled = "g1: 上次未完成的停用已补完：M，文件已还原，记录已更新。";
    // Captured by reference, so the string has to outlive the services.
    services.settled_at_start = [&] { return std::vector<std::string> {settled}; };
    auto report = build_startup_check_report(services);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->issues,
        (std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store", settled, "g1: 未找到存档目录。"}));
    machine.state_error = "database or disk is full";
    report = build_startup_check_report(services);
    ASSERT_TRUE(report) << report.error();
    // The game's warning is gone because its check depends on the list that could not be read; the
    // other two do not need it.
    EXPECT_EQ(report->issues, (std::vector<std::string> {"数据目录所在磁盘已满（只剩 0 字节）：/srv/store", settled}));
}

TEST(StartupCheckReport, FirstFailureEndsTheRunWithItsText)
{
    FakeMachine machine;
    machine.game_ids = {"a", "b", "c"};
    machine.checks.emplace("a", game_check("a", {}));
    machine.checks.emplace("b", Result<model::GameSetupCheck>(fail_text("未找到对应的游戏。")));
    // This check would fail as well, but its text must not show up, because b comes earlier in the
    // list.
    machine.checks.emplace("c", Result<model::GameSetupCheck>(fail_text("never asked")));
    EXPECT_EQ(build_startup_check_report(machine.services()).error(), "未找到对应的游戏。");
    // Failing to read the list comes before any game's check, so this text now takes the place of
    // b's.
    machine.state_error = "无法读取游戏列表：boom";
    EXPECT_EQ(build_startup_check_report(machine.services()).error(), "无法读取游戏列表：boom");
}

// The commands through the real dispatcher; the slot is shared with the tray
// and the launch-time run.
class StartupCheckCommands : public ::testing::Test {
protected:
    // The commands have to be registered before the handlers are moved into the dispatcher.
    StartupCheckCommands()
    {
        commands::HandlerRegistry handlers;
        register_startup_check_commands(handlers, m_checks);
        m_dispatcher = std::make_unique<commands::Dispatcher>(m_events, m_runtime, std::move(handlers));
    }

    // Sends one command as the page would and waits for the answer. The first value is false for
    // an error answer, the second is the body as text.
    std::pair<bool, std::string> call(std::string const& name)
    {
        // Shared, because a promise cannot be copied while the callback holding it may be, and the
        // callback may run after invoke has returned.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        m_dispatcher->invoke(name, "{}", CallOrigin::Page, [promise](CommandAnswer answer) {
            promise->set_value({answer.kind != CommandAnswer::Kind::Error, answer.body});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }

    // Runs background work at once, on the calling thread.
    FakeMachine m_machine;
    test::RecordingEventSink m_events;
    AsyncRuntime m_runtime;
    // Takes the machine's services and the event sink, so both must be declared above it. The last
    // argument runs a task inline, which means the work is finished when the call returns.
    StartupChecks m_checks {m_machine.services(), m_events, [](std::function<void()> task) { task(); }};
    std::unique_ptr<commands::Dispatcher> m_dispatcher;
};

TEST_F(StartupCheckCommands, CommandStoresTheReportAndAnnouncesNothing)
{
    // Before any run the command succeeds with a JSON null; a missing report is not an error.
    EXPECT_EQ(call("get_last_startup_checks"), (std::pair<bool, std::string> {true, "null"}));
    auto first = call("run_startup_checks");
    ASSERT_TRUE(first.first) << first.second;
    // Comparing the whole pair shows that the stored report is the very text the run answered.
    EXPECT_EQ(call("get_last_startup_checks"), first);

    // A failed run answers its text and keeps the earlier report.
    m_machine.state_error = "游戏列表损坏";
    EXPECT_EQ(call("run_startup_checks"), (std::pair<bool, std::string> {false, "游戏列表损坏"}));
    EXPECT_EQ(call("get_last_startup_checks"), first);

    // A later success replaces it.
    m_machine.state_error.reset();
    m_machine.runtime.dotnet_available = true;
    auto second = call("run_startup_checks");
    // The runtime was changed above so that the two reports differ; otherwise the next check could
    // not tell the new one from the old.
    EXPECT_NE(second, first);
    EXPECT_EQ(call("get_last_startup_checks"), second);
    // A page that runs the command has its answer already, so no event is sent, unlike the tray's
    // run.
    EXPECT_TRUE(m_events.events().empty());
}

TEST_F(StartupCheckCommands, TrayRunStoresAndAnnounces)
{
    m_checks.tray_run();
    auto events = m_events.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, kStartupChecksFinishedEvent);
    // The event carries the same JSON as the stored report, so a listener need not ask for it
    // again.
    EXPECT_EQ(call("get_last_startup_checks").second, events[0].payload_json);

    m_machine.state_error = "boom";
    // Capturing starts after the successful run, so only lines from the failing one would be seen.
    test::LogCapture logs;
    m_checks.tray_run();
    // A failed tray run sends no event, writes no log line and leaves the earlier report in place.
    EXPECT_EQ(m_events.events().size(), 1U);
    EXPECT_EQ(call("get_last_startup_checks").second, events[0].payload_json);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(DeferredStartupChecks, TwoFirstLoadsTogetherStartTheTaskOnce)
{
    FakeMachine machine;
    test::RecordingEventSink events;
    std::atomic<int> started {0};
    std::vector<std::thread> workers;
    std::mutex workers_mutex;
    // This launcher starts a real thread for each task and keeps it for joining. The lock is
    // needed because both loading threads could get here at once.
    StartupChecks checks(machine.services(), events, [&](std::function<void()> task) {
        ++started;
        std::lock_guard lock(workers_mutex);
        workers.emplace_back(std::move(task));
    });
    // Loading another window must not use up the one start that belongs to the main window.
    checks.on_page_load("browse-webview"); // not the main window
    // Holds both threads until each has arrived, so that their page loads come as close together
    // as possible.
    std::latch together(2);
    std::thread a([&] { together.arrive_and_wait(); checks.on_page_load("main"); });
    std::thread b([&] { together.arrive_and_wait(); checks.on_page_load("main"); });
    a.join();
    b.join();
    checks.on_page_load("main"); // a reload
    // The worker has to finish before its clean-up count, its event and the stored report can be
    // checked.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(machine.cleanups, 1);
    auto announced = events.events();
    ASSERT_EQ(announced.size(), 1U);
    EXPECT_EQ(announced[0].name, kStartupChecksFinishedEvent);
    ASSERT_TRUE(checks.last());
    // The deferred run stores the report it announces, as the tray's run does.
    EXPECT_EQ(announced[0].payload_json, json::write_compact(*checks.last()));
}

TEST(DeferredStartupChecks, SettingAndFailuresDecideWhatRuns)
{
    // The announced flag also says whether a report is stored; the warnings are the exact log
    // lines expected, in order.
    struct Case {
        std::string name;
        std::function<void(FakeMachine&)> set_up;
        bool announced;
        std::vector<std::string> warnings;
    };
    std::vector<Case> const cases {
        {"checks off", [](FakeMachine& m) { m.run_on_launch = false; }, false, {}},
        {"checks on", [](FakeMachine&) {}, true, {"startup check: 未检测到 dotnet 运行时。"}},
        {"clean-up fails", [](FakeMachine& m) { m.cleanup_error = "busy"; }, true,
            {"legacy app_data cache cleanup failed: busy", "startup check: 未检测到 dotnet 运行时。"}},
        {"settings unreadable", [](FakeMachine& m) { m.settings_error = "bad json"; }, false,
            {"failed to read startup check setting: bad json"}},
        {"report fails", [](FakeMachine& m) { m.state_error = "no list"; }, false,
            {"deferred startup checks failed: no list"}},
    };
    for (auto const& c : cases) {
        FakeMachine machine;
        c.set_up(machine);
        test::RecordingEventSink events;
        StartupChecks checks(machine.services(), events, [](std::function<void()> task) { task(); });
        // In place before the page load, because the launcher above runs the whole task inside
        // that call.
        test::LogCapture logs;
        checks.on_page_load("main");
        // The clean-up runs whatever the setting says and is tried once even when it fails; the
        // second warning of that case shows that the checks still follow it.
        EXPECT_EQ(machine.cleanups, 1) << c.name;
        EXPECT_EQ(events.events().size(), c.announced ? 1U : 0U) << c.name;
        EXPECT_EQ(checks.last().has_value(), c.announced) << c.name;
        std::vector<std::string> warnings;
        for (auto const& line : logs.lines()) {
            // Other log lines may be written during the run, so only warnings under this target
            // are compared.
            if (line.level == spdlog::level::warn && line.target == "korvel_lib::desktop_shell")
                warnings.push_back(line.message);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
        if (c.name == "checks off") {
            // With the setting off the game list is not even read, which the missing event alone
            // would not show.
            EXPECT_EQ(machine.builds, 0);
        }
    }
}

// The real machine services over a temp home and storage root, with a fake
// dotnet on PATH.
TEST(StartupCheckSystem, DotnetOnThePathDecidesTheRuntimeIssue)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    machine.environment().set("XDG_CONFIG_HOME", tree.path("config").string());
    machine.environment().set("KORVEL_STORAGE_DIR", tree.path("root").string());
    // PATH holds this one folder, so a dotnet installed on the test computer cannot be found. The
    // script still runs, as its shell is named by full path and echo and exit are built in.
    machine.environment().set("PATH", tree.path("bin").string());
    fs::create_directories(tree.path("root"));
    fs::create_directories(tree.path("bin"));
    // Writing the file gives no execute bit, so it is set separately; without it the script could
    // not be started.
    auto dotnet = [&](std::string const& script) {
        tree.write("bin/dotnet", "#!/bin/sh\n" + script);
        ::chmod(tree.path("bin/dotnet").c_str(), 0755);
    };
    struct Case {
        std::string name;
        std::optional<std::string> script;
        std::vector<std::string> issues;
        // The number of runtimes read from the output, one for each line the script prints.
        std::size_t runtimes;
    };
    // A dotnet that exits with an error counts as absent, with the same sentence. With 6.0.36
    // alone one runtime is listed, yet the desktop sentence remains.
    std::vector<Case> const cases {
        {"absent", std::nullopt, {"未检测到 dotnet 运行时。"}, 0},
        {"fails", "exit 3\n", {"未检测到 dotnet 运行时。"}, 0},
        {"others only", "echo 'Microsoft.NETCore.App 6.0.36 [/usr/share/dotnet]'\n",
            {"已检测到 dotnet，但缺少 Windows Desktop Runtime 8.x。"}, 1},
        {"8.x", "echo 'Microsoft.NETCore.App 8.0.11 [/d]'\necho 'Microsoft.WindowsDesktop.App 8.0.11 [/d]'\n", {}, 2},
    };
    for (auto const& c : cases) {
        // Clears the previous case's script; removing a file that is not there does no harm in the
        // first case.
        fs::remove(tree.path("bin/dotnet"));
        if (c.script)
            dotnet(*c.script);
        // The services are made anew for each case, so each report is built against the script
        // just written.
        auto report = build_startup_check_report(startup_check_services(machine));
        ASSERT_TRUE(report) << c.name << ": " << report.error();
        EXPECT_EQ(report->issues, c.issues) << c.name;
        EXPECT_EQ(report->runtimeDiagnostics.runtimes.size(), c.runtimes) << c.name;
        EXPECT_TRUE(report->gameChecks.empty());
        // The time comes from the real services here, so only a lower bound can be checked.
        EXPECT_GT(report->checkedAtUnix, 1700000000U);
    }
}

}
}
