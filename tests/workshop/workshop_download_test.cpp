/*
 * Runs Workshop download tasks end to end against a scripted SteamCMD and a local HTTP server,
 * then checks what they leave behind: events, log text, process arguments and console input. The
 * fixture points the services at a temporary tree, at recorders and at a process lookup the tests
 * control. A test writes a scenario before it starts a task, waits for the job state to go idle,
 * and then reads the results. Events pile up in one sink, so tests that go through several tasks
 * clear it in between. The last test covers display names and task ids without the fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/process_list.h"
#include "platform/system_proxy.h"
#include "support/fake_steamcmd.h"
#include "support/eventually.h"
#include "support/mock_http_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"
#include "steamcmd_transcripts.h"
#include "workshop/workshop_download.h"

namespace korvel::workshop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using test::eventually;
using test::kGenerous;
using test::process_gone;
namespace transcripts = test::transcripts;

// Without an app id the task has to look it up on the item's page; without a name the events carry
// null for it.
model::WorkshopDownloadRequest request(std::optional<std::int64_t> app_id, std::int64_t item_id,
    std::optional<std::string> name = std::nullopt)
{
    return {app_id, item_id, std::move(name)};
}

// A task works in the background on these members through the pointers and captures in m_services,
// so they have to outlive it.
class WorkshopDownloads : public ::testing::Test {
protected:
    WorkshopDownloads()
    {
        // Proxy settings are cleared so that requests to the mock server on this machine are not
        // routed elsewhere.
        for (auto name : platform::kProxyVariables)
            m_environment->clear(std::string(name));
        m_services.events = &m_events;
        m_services.jobs = &m_jobs;
        m_services.clock = &system_clock();
        m_services.places.storage_root = [root = m_tree.path("store")] { return Result<fs::path>(root); };
        m_services.places.temp_root = [] { return Result<fs::path>(Failure("no temp")); };
        m_services.path_env = [] { return std::optional<std::string>(); };
        m_services.logs_dir = [logs = m_tree.path("store/logs")] { return Result<fs::path>(logs); };
        m_services.steam = [this] {
            return Result<SteamContext>(SteamContext {"", "", m_server.base_url(), std::nullopt, m_environment});
        };
        // Plays the search for a running SteamCMD: it answers "still running" m_running_checks
        // times, then "none". With 2 set, the third call is the first to find nothing. The task
        // calls it while the test goes on, hence the lock.
        m_services.finder = [this] {
            std::lock_guard lock(m_mutex);
            ++m_finder_calls;
            if (m_running_checks > 0) {
                --m_running_checks;
                return std::vector<platform::RunningProcess> {{99, "steamcmd", "/t/linux32/steamcmd", "", m_services.user}};
            }
            return std::vector<platform::RunningProcess> {};
        };
        m_services.user = platform::current_user_id();
        // Waits between two process lookups shrink to a millisecond, so tests that go through
        // several of them stay fast.
        m_services.poll_interval = 1ms;

        auto tool = steamcmd_tool_dir(m_services.places);
        EXPECT_TRUE(tool) << tool.error();
        m_tool = *tool;
        test::install_fake_steamcmd_files(m_tool);
    }

    // Waits for a task that is still working before the members it uses are destroyed.
    ~WorkshopDownloads() override { EXPECT_TRUE(m_jobs.wait_idle(kGenerous)); }

    // Starts the task and waits for it to end; answers its id.
    std::string run(model::WorkshopDownloadRequest const& wanted)
    {
        // A refused start is reported as a test failure here and gives an empty id, so the caller
        // can go on to its own checks.
        auto id = start_workshop_download(m_services, wanted);
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(m_jobs.wait_idle(kGenerous));
        return id.value_or("");
    }

    // Parses the payloads of one kind of event, in the order they were recorded since the last
    // clear.
    std::vector<json> payloads(std::string const& name) const
    {
        std::vector<json> found;
        for (auto const& event : m_events.events())
            if (event.name == name)
                found.push_back(json::parse(event.payload_json));
        return found;
    }

    // Demands exactly one error and no success since the last clear, so it fits only after a
    // single task. With no error recorded it answers a null value, and the caller's comparisons
    // then fail in place of reading from an empty list.
    json final_error() const
    {
        auto errors = payloads("workshop-download-error");
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_TRUE(payloads("workshop-download-done").empty());
        return errors.empty() ? json() : errors.back();
    }

    // One entry per progress event, so a stage that is reported twice stands here twice.
    std::vector<std::string> stages() const
    {
        std::vector<std::string> found;
        for (auto const& progress : payloads("workshop-download-progress"))
            found.push_back(progress["stage"]);
        return found;
    }

    // Clearing m_events leaves the log alone: within one test it gathers the lines of all tasks
    // run so far.
    std::string log() const { return m_tree.read("store/logs/workshop.log"); }

    // The same place the scenarios reach with their relative "steamapps/workshop/content/10/20",
    // because SteamCMD is started in the tool folder.
    fs::path item_dir(std::string_view app, std::string_view item) const
    {
        return m_tool / "steamapps" / "workshop" / "content" / app / item;
    }

    // Declared first and so destroyed last: the folders stay in place until the other members are
    // gone.
    test::TempTree m_tree;
    std::shared_ptr<test::TestEnvironment> m_environment = std::make_shared<test::TestEnvironment>();
    test::MockHttpServer m_server;
    test::RecordingEventSink m_events;
    WorkshopJobState m_jobs;
    WorkshopTaskServices m_services;
    fs::path m_tool;
    std::mutex m_mutex;
    // Counts the process lookups, including the one that finds nothing; guarded by m_mutex like
    // m_running_checks.
    int m_finder_calls = 0;
    int m_running_checks = 0;
};

TEST_F(WorkshopDownloads, FetchesAnItemWithStagesAndProgressInOrder)
{
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    // Mixes the ways a line can arrive: on standard error, ended by a carriage return with or
    // without a line feed, and without any end. The reader has to split on each of them and leave
    // no carriage return in the log.
    fake.set("out Redirecting stderr to somewhere\n"
             "err a warning on stderr\n"
             "crlf Loading Steam API...OK\n"
             "out Connecting anonymously to Steam Public...OK\n"
             "out Downloading item 20 ...\n"
             "cr Update state (0x61) downloading, progress: 12.34 (1234 / 10000)\n"
             "cr Update state (0x61) downloading, progress: 12.90 (1290 / 10000)\n"
             "cr Update state (0x61) downloading, progress: 13.01 (1301 / 10000)\n"
             "mkdir steamapps/workshop/content/10/20\n"
             "touch steamapps/workshop/content/10/20/mod.txt\n"
             "out Success. Downloaded item 20 to \"somewhere\" (4 bytes)\n"
             "bare a last line without an end\n");
    auto id = run(request(10, 20, "  My Mod "));

    auto done = payloads("workshop-download-done");
    // On failure the last event is printed, which is usually the error that explains the missing
    // success.
    ASSERT_EQ(done.size(), 1u) << m_events.events().back().payload_json;
    // The name travels with its blanks untouched; blanks matter only when nothing else is in it.
    EXPECT_EQ(done[0], (json {{"taskId", id}, {"name", "  My Mod "}, {"itemDir", item_dir("10", "20").string()}, {"appId", 10}, {"itemId", 20}}));
    auto started = payloads("workshop-task-started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (json {{"taskId", id}, {"name", "  My Mod "}, {"appId", 10}, {"itemId", 20}}));

    // Three progress lines give two events: 12.34 and 13.01 are passed on, while 12.90, still in
    // the same whole percent as 12.34, is not. That is why the download stage stands here twice
    // and not three times.
    EXPECT_EQ(stages(), (std::vector<std::string> {"正在准备 SteamCMD 组件…", "正在匿名连接 Steam 服务器…", "Steam 正在准备工坊物品…", "正在通过 Steam CDN 下载…", "正在通过 Steam CDN 下载…"}));
    auto progress = payloads("workshop-download-progress");
    // Before any figures are known the percent is null, not 0, while the byte counts are plain
    // zeros.
    EXPECT_EQ(progress[0], (json {{"taskId", id}, {"percent", nullptr}, {"received", 0}, {"total", 0}, {"stage", "正在准备 SteamCMD 组件…"}, {"detail", nullptr}}));
    EXPECT_EQ(progress[3]["percent"], 12.34);
    EXPECT_EQ(progress[3]["received"], 1234);
    EXPECT_EQ(progress[3]["total"], 10000);
    EXPECT_EQ(progress[4]["percent"], 13.01);

    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].working_dir, m_tool.string());
    // The install folder has to be named before the sign-in, and the final quit makes SteamCMD
    // leave by itself once the download is over.
    EXPECT_EQ(runs[0].args, (std::vector<std::string> {"+force_install_dir", m_tool.string(), "+login", "anonymous", "+workshop_download_item", "10", "20", "+quit"}));

    // The logged command is shorter than the real one above: it leaves out the install folder,
    // which stands under dir=, and the quit.
    auto const text = log();
    for (std::string const& part : std::vector<std::string> {"][result] 任务开始 task=" + id + " name=  My Mod  app_id=10 item_id=20\n",
             std::string("][stage] 开始下载 app_id=10 item_id=20 账号=anonymous\n"),
             "][stage] 启动 steamcmd: exe=" + (m_tool / "steamcmd.sh").string() + " dir=" + m_tool.string()
                 + " cmd=+login anonymous +workshop_download_item 10 20\n",
             std::string("][steamcmd] [阶段] Loading Steam API...OK\n"), std::string("][stderr] a warning on stderr\n"),
             std::string("][steamcmd] [成功] Success. Downloaded item 20 to \"somewhere\" (4 bytes)\n"),
             "][result] 下载成功 item_dir=" + item_dir("10", "20").string() + "\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n"
                                                      << text;
    // Two lines must stay out of the log: the notice about redirected stderr, and the trailing
    // text that never got its line end.
    EXPECT_EQ(text.find("Redirecting"), std::string::npos);
    EXPECT_EQ(text.find("a last line"), std::string::npos);
}

TEST_F(WorkshopDownloads, EndsWithTheRunsVerdict)
{
    // A missing code means that the event has no "code" key at all, which the loop below tells
    // apart from an empty one.
    struct Case {
        char const* scenario;
        std::string message;
        std::optional<std::string> code;
        bool needs_login;
    };
    // The first scenario claims success but makes no folder, so the claim alone is not enough. The
    // second is a refusal that signing in can cure. The third ends without a verdict, so the task
    // tries three rounds before it gives up and quotes the last exit code.
    Case const cases[] = {
        {"out Success. Downloaded item 20\n", "steamcmd 报告成功但未找到物品目录：" + item_dir("10", "20").string(), "other",
            false},
        {"out Connecting anonymously to Steam Public...OK\nout ERROR! Download item 20 failed (Access Denied).\n",
            "Steam 拒绝了匿名下载（Access Denied，AppID 10）：该游戏需要登录账号才能下载工坊物品。"
            "（当前是匿名下载）请在工坊页面点「登录 Steam」，用拥有该游戏的账号重试。",
            "need-steam-account", true},
        {"out Loading Steam API...OK\nexit 7\n",
            "SteamCMD 三轮都没完成下载（进程异常退出（退出码 7））。请点「打开日志目录」看 workshop.log 的原始输出后再判断是网络还是账号问题。",
            "network", false},
    };
    for (auto const& c : cases) {
        m_events.clear();
        auto fake = test::FakeSteamcmdScenario::beside(m_tool);
        fake.set(c.scenario);
        auto id = run(request(10, 20));
        auto error = final_error();
        EXPECT_EQ(error["taskId"], id);
        EXPECT_EQ(error["message"], c.message) << c.scenario;
        EXPECT_EQ(error.contains("code") ? std::optional<std::string>(error["code"]) : std::nullopt, c.code);
        EXPECT_EQ(error["needsLogin"], c.needs_login);
        EXPECT_EQ(error["request"], (json {{"appId", 10}, {"itemId", 20}, {"name", nullptr}}));
    }
    // These lines come from different rounds of the loop; they are found together because the log
    // is not emptied between tasks.
    EXPECT_NE(log().find("][result] 任务失败 task="), std::string::npos);
    EXPECT_NE(log().find("kind=network message=SteamCMD 三轮都没完成下载"), std::string::npos);
    EXPECT_NE(log().find("][stage] 第 3 轮未出结论：进程异常退出（退出码 7）\n"), std::string::npos);
}

// Each recorded form of a Workshop download's end: one run, the page's event,
// and a SteamCMD that stays at its console told to quit.
TEST_F(WorkshopDownloads, ReadsSteamcmdsRecordedDownloadEnds)
{
    std::string const network = "连接 Steam 失败（网络或超时），请检查网络后重试。";
    std::string const anonymous_failure = "Steam 拒绝匿名下载该工坊物品（AppID 10）：这类游戏需要登录拥有该游戏的账号。"
                                          "（当前是匿名下载）请在工坊页面点「登录 Steam」，用拥有该游戏的账号重试。";
    std::string const not_owned = "Steam 拒绝下载该物品（AppID 10）：当前账号未拥有该游戏，或该物品已被删除 / 隐藏。";
    // The account flag matters for "Failure": anonymously it asks for a sign-in, while a signed-in
    // user is told that the game is not owned or the item is gone. A timeout reads the same either
    // way.
    struct Case {
        char const* what;
        char const* scenario;
        // The item id printed in the recorded line, requested as such so that line and request
        // speak of the same item.
        std::int64_t item;
        bool account;
        std::string message;
        std::string code;
        bool needs_login;
        bool stays; // SteamCMD waits at its console until told to quit
    };
    Case const cases[] = {
        {"no connection", transcripts::kDownloadNoConnection, 1439605692, false, network, "network", false, false},
        {"timeout", transcripts::kDownloadTimeout, 443789495, false, network, "network", false, false},
        {"timeout, signed in", transcripts::kDownloadTimeout, 443789495, true, network, "network", false, false},
        {"timeout downloading", transcripts::kDownloadTimeoutDownloading, 2840824991, false, network, "network", false, true},
        {"failure", transcripts::kDownloadFailure, 366425329, false, anonymous_failure, "need-steam-account", true, false},
        {"failure, signed in", transcripts::kDownloadFailure, 366425329, true, not_owned, "no-permission", false, false},
        {"failure staying at the console", transcripts::kDownloadFailureStaying, 366425329, false, anonymous_failure,
            "need-steam-account", true, true},
    };
    for (auto const& c : cases) {
        m_events.clear();
        // The saved account decides how the task signs in: with this file it uses "bob", without
        // it the download is anonymous.
        if (c.account)
            m_tree.write((m_tool / "login.json").string(), R"({"username":"bob"})");
        else
            fs::remove(m_tool / "login.json");
        auto fake = test::FakeSteamcmdScenario(m_tool / "steamcmd.scenario");
        fake.set(c.scenario);
        run(request(10, c.item));
        auto error = final_error();
        EXPECT_EQ(error["message"], c.message) << c.what;
        EXPECT_EQ(error["code"], c.code) << c.what;
        EXPECT_EQ(error["needsLogin"], c.needs_login) << c.what;
        // A recorded failure line is a verdict, even for network trouble, so there is no second
        // round as there is after a bare exit.
        EXPECT_EQ(fake.runs().size(), 1u) << c.what;
        // Only a SteamCMD waiting at its console is sent "quit"; one that ends by itself must get
        // no input.
        EXPECT_EQ(fake.input_of(1), c.stays ? "quit\n" : "") << c.what;
        for (auto const& entry : fs::directory_iterator(m_tool))
            if (entry.path().filename().string().starts_with("steamcmd.scenario."))
                fs::remove(entry.path());
    }
    fs::remove(m_tool / "login.json");

    m_events.clear();
    auto fake = test::FakeSteamcmdScenario(m_tool / "steamcmd.scenario");
    // The recorded line names a folder under /home/user, outside the tool folder, so the item is
    // taken from the tool folder's own place, which the scenario fills.
    fake.set(transcripts::kDownloadSuccess);
    auto id = run(request(440900, 1414531358));
    auto done = payloads("workshop-download-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["itemDir"], item_dir("440900", "1414531358").string());
}

// The success line names the item's folder: used when it lies inside the tool
// folder and is reached without a link; elsewhere the tool folder's own place.
TEST_F(WorkshopDownloads, TheItemIsTakenWhereSteamcmdSaysItIsInsideItsFolder)
{
    // The outside folder really holds an item with a file in it, so the cases that refuse it do so
    // for its location and not because it is missing or empty.
    auto const elsewhere = m_tree.path("elsewhere");
    fs::create_directories(elsewhere / "20");
    m_tree.write((elsewhere / "20" / "mod.txt").string(), "x");
    fs::create_directories(m_tool / "steamapps");
    fs::create_symlink(elsewhere, m_tool / "steamapps" / "linked");
    auto const own = item_dir("10", "20").string();
    // App folder 99 does not belong to the requested app 10, so only the printed path can lead the
    // task there.
    auto const moved = (m_tool / "steamapps" / "workshop" / "content" / "99" / "20").string();
    auto success_line = [](std::string const& folder) {
        return "out Success. Downloaded item 20 to \"" + folder + "\" (4 bytes)\n";
    };
    struct Case {
        char const* what;
        std::string scenario;
        std::string item_dir; // empty: the error below
        std::string error;
    };
    // In the dotted case "steamapps/x/../workshop" has to come back as "steamapps/workshop",
    // although no folder x exists. The refused cases quote both the expected and the reported
    // place. In the last one the reported place is outside but the item's own folder exists, so
    // the download still succeeds.
    Case const cases[] = {
        {"inside", "mkdir steamapps/workshop/content/99/20\ntouch steamapps/workshop/content/99/20/a\n" + success_line(moved),
            moved, ""},
        {"inside, named with dots",
            "mkdir steamapps/workshop/content/99/20\n" + success_line(m_tool.string() + "/steamapps/x/../workshop/content/99/20"),
            moved, ""},
        {"through a link", success_line((m_tool / "steamapps" / "linked" / "20").string()), "",
            "steamcmd 报告成功但未找到物品目录：" + own + "（SteamCMD 报告的位置：" + (m_tool / "steamapps" / "linked" / "20").string() + "）"},
        {"outside", success_line((elsewhere / "20").string()), "",
            "steamcmd 报告成功但未找到物品目录：" + own + "（SteamCMD 报告的位置：" + (elsewhere / "20").string() + "）"},
        {"outside, the item in the tool folder",
            "mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n" + success_line((elsewhere / "20").string()),
            own, ""},
    };
    for (auto const& c : cases) {
        m_events.clear();
        // An item folder left by an earlier case would count as this one's result. The link lies
        // next to this folder, not in it, and stays.
        fs::remove_all(m_tool / "steamapps" / "workshop");
        auto fake = test::FakeSteamcmdScenario::beside(m_tool);
        fake.set(c.scenario);
        run(request(10, 20));
        if (c.item_dir.empty()) {
            EXPECT_EQ(final_error()["message"], c.error) << c.what;
        } else {
            auto done = payloads("workshop-download-done");
            ASSERT_EQ(done.size(), 1u) << c.what;
            EXPECT_EQ(done[0]["itemDir"], c.item_dir) << c.what;
        }
    }
}

TEST_F(WorkshopDownloads, ASteamcmdThatIgnoresQuitAfterItsOutcomeIsEnded)
{
    test::TempTree marks;
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    // Invented: a SteamCMD that does not read its input at all.
    fake.set(std::string(transcripts::kDownloadFailure) + "pid " + marks.path("pid").string() + "\nhang\n");
    // Shortens the time SteamCMD gets to leave after its verdict, since this one never will.
    m_services.quit_limit = 50ms;
    auto const started = std::chrono::steady_clock::now();
    run(request(10, 366425329));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The verdict read before the forced end stands; killing the process does not turn the result
    // into a crash or a retry.
    EXPECT_EQ(final_error()["code"], "need-steam-account");
    // Checked without waiting: by the time the task is idle, its SteamCMD has to be gone already.
    EXPECT_TRUE(process_gone(std::stoi(marks.read("pid"))));
    EXPECT_EQ(m_jobs.current(), WorkshopJob::Idle);
}

TEST_F(WorkshopDownloads, RetriesAfterASelfRestartOnceSteamcmdHasGone)
{
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    // Only the first run updates and restarts itself; later runs use the scenario set below. It
    // hangs after the announcement, so the task cannot count on it to exit.
    fake.set_run(1, "out [  0%] Downloading update (0 of 36,133 KB)...\n"
                    "out Update complete, launching Steamcmd...\n"
                    "hang\n");
    fake.set("mkdir steamapps/workshop/content/10/20\n"
             "touch steamapps/workshop/content/10/20/mod.txt\n"
             "out Success. Downloaded item 20\n");
    // Two lookups still find the updater and the third does not, which makes the three calls
    // expected below. Only then may the second run start, so that two SteamCMDs never share the
    // folder.
    m_running_checks = 2;
    run(request(10, 20));

    EXPECT_EQ(payloads("workshop-download-done").size(), 1u);
    EXPECT_EQ(fake.runs().size(), 2u);
    EXPECT_EQ(m_finder_calls, 3);
    auto const seen = stages();
    // A stage that never came gets the index one past the end. The last comparison rules this out
    // for the final stage, and the chain of smaller indexes then proves the other two.
    auto at = [&](std::string const& stage) { return std::ranges::find(seen, stage) - seen.begin(); };
    EXPECT_LT(at("首次运行正在初始化 SteamCMD（下载组件，请稍候）…"), at("SteamCMD 组件更新收尾中，完成后自动继续…"));
    EXPECT_LT(at("SteamCMD 组件更新收尾中，完成后自动继续…"), at("正在重新连接 Steam 服务器…"));
    EXPECT_LT(at("正在重新连接 Steam 服务器…"), static_cast<long>(seen.size()));
    EXPECT_NE(log().find("[steamcmd] [重启自身] Update complete, launching Steamcmd..."), std::string::npos);
    EXPECT_NE(log().find("第 1 轮未出结论：steamcmd 组件更新后重启，需自动重试"), std::string::npos);
}

TEST_F(WorkshopDownloads, GivesUpWhenSteamcmdKeepsRunning)
{
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    fake.set("exit 7\n");
    // Far more busy answers than polls allowed, so the limit is what ends the task. Four lookups
    // are made, one more than the limit of 3, and no second run is started.
    m_services.poll_limit = 3;
    m_running_checks = 100;
    run(request(10, 20));
    EXPECT_EQ(final_error()["message"], "SteamCMD 组件更新耗时过长，请稍后重试。");
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(m_finder_calls, 4);
}

TEST_F(WorkshopDownloads, AnOldItemFolderIsNoSuccessWithoutThisRunsWrite)
{
    // Leaves a filled item folder from before, which must not pass for the result of a run that
    // wrote nothing.
    m_tree.write((item_dir("10", "20") / "old.txt").string(), "from an earlier run");
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    fake.set("out Loading Steam API...OK\n");
    run(request(10, 20));
    EXPECT_EQ(final_error()["code"], "network");

    m_events.clear();
    // The same folder with a file written during the run counts as a success, even though no
    // success line is printed.
    fake.set("out Loading Steam API...OK\ntouch steamapps/workshop/content/10/20/new.txt\n");
    run(request(10, 20));
    EXPECT_EQ(payloads("workshop-download-done").size(), 1u);
}

TEST_F(WorkshopDownloads, CancelStopsSteamcmdWithItsWholeTree)
{
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    auto const pid_file = m_tree.path("grandchild.pid");
    auto const ready = m_tree.path("ready");
    // The mark comes after the grandchild has been started, so once it exists the pid file can be
    // read.
    fake.set("out Loading Steam API...OK\ngrandchild " + pid_file.string() + "\nmark " + ready.string() + "\nhang\n");
    auto id = start_workshop_download(m_services, request(10, 20));
    ASSERT_TRUE(id);
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
    auto const grandchild = std::stoi(m_tree.read(pid_file.string()));

    // Cancelling goes by task id; this id belongs to no task, the next one to the task that runs.
    workshop_cancel(m_jobs, "ws-another-task");
    workshop_cancel(m_jobs, *id);
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    auto error = final_error();
    EXPECT_EQ(error["message"], "已取消工坊下载。");
    EXPECT_FALSE(error.contains("code"));
    EXPECT_EQ(error["needsLogin"], false);
    // The grandchild is not a direct child of the task, so it may vanish a moment after the task
    // has ended and is polled for.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
    // A cancelled run has no verdict either, but it must not lead to another round.
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_NE(log().find("kind=other message=已取消工坊下载。"), std::string::npos);

    // A cancel that comes late never reaches the task after it.
    workshop_cancel(m_jobs, *id);
    m_events.clear();
    fake.set("mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n"
             "out Success. Downloaded item 20\n");
    run(request(10, 20));
    EXPECT_EQ(payloads("workshop-download-done").size(), 1u);
}

TEST_F(WorkshopDownloads, CancelCountsWhileNoSteamcmdRuns)
{
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    fake.set("exit 7\n");

    // While preparing: the logs folder is looked up first.
    std::promise<void> cancelled;
    // Shared, because the lambda below keeps its own copy and a plain std::future cannot be
    // copied.
    auto go_on = cancelled.get_future().share();
    auto logs = m_services.logs_dir;
    // Holds the task at its first step until the cancel has been given, so the outcome does not
    // depend on which thread is faster.
    m_services.logs_dir = [logs, go_on] {
        go_on.wait();
        return logs();
    };
    auto id = start_workshop_download(m_services, request(10, 20));
    ASSERT_TRUE(id);
    workshop_cancel(m_jobs, *id);
    cancelled.set_value();
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    EXPECT_EQ(final_error()["message"], "已取消工坊下载。");
    m_services.logs_dir = logs;

    // During the app-id lookup.
    m_events.clear();
    std::promise<void> release;
    auto page = release.get_future().share();
    // The page answers only after the cancel, and with a usable app id, so nothing but the cancel
    // can stop the task from going on to SteamCMD.
    m_server.on("GET", "/sharedfiles/filedetails/", [page](auto const&, httplib::Response& response) {
        page.wait();
        response.set_content("?appid=10", "text/html");
    });
    id = start_workshop_download(m_services, request(std::nullopt, 20));
    ASSERT_TRUE(id);
    // The request has reached the server, so the task is now inside the lookup.
    ASSERT_TRUE(eventually([&] { return m_server.request_count() == 1; }));
    workshop_cancel(m_jobs, *id);
    release.set_value();
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    EXPECT_EQ(final_error()["message"], "已取消工坊下载。");
    // Covers both tasks so far: neither got as far as starting SteamCMD.
    EXPECT_TRUE(fake.runs().empty());

    // Between attempts: the cancel comes while SteamCMD is looked for.
    m_events.clear();
    // The lookup may run before start_workshop_download has returned the id; get() below makes it
    // wait until the id is set.
    std::promise<std::string> task;
    auto task_id = task.get_future().share();
    auto finder = m_services.finder;
    m_services.finder = [this, task_id, finder] {
        workshop_cancel(m_jobs, task_id.get());
        return finder();
    };
    // SteamCMD would seem to run on for many polls, so the task has to notice the cancel between
    // them.
    m_running_checks = 100;
    id = start_workshop_download(m_services, request(10, 20));
    ASSERT_TRUE(id);
    task.set_value(*id);
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    EXPECT_EQ(final_error()["message"], "已取消工坊下载。");
    EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(WorkshopDownloads, RefusesWithoutStartingAnything)
{
    auto missing = start_workshop_download(m_services, request(10, 0));
    EXPECT_EQ(missing.error(), "缺少工坊物品 ID。");
    // The refusal is the only event: no start is announced for a task that never began, though it
    // still gets an id.
    ASSERT_EQ(m_events.events().size(), 1u);
    auto refusal = json::parse(m_events.events()[0].payload_json);
    EXPECT_EQ(refusal["message"], "缺少工坊物品 ID。");
    EXPECT_TRUE(refusal["taskId"].get<std::string>().starts_with("ws-"));
    EXPECT_FALSE(refusal.contains("code"));
    EXPECT_EQ(refusal["request"], (json {{"appId", 10}, {"itemId", 0}, {"name", nullptr}}));

    // Takes the job slot as a sign-in would, so the first busy check refuses the download.
    ASSERT_TRUE(m_jobs.try_begin(WorkshopJob::LoggingIn));
    m_events.clear();
    EXPECT_EQ(start_workshop_download(m_services, request(10, 20)).error(), "steamcmd 忙");
    EXPECT_EQ(final_error()["message"], "已有一个工坊任务进行中，请等它完成或取消后再试。");
    m_jobs.finish();

    m_events.clear();
    // Takes the slot after that check but before the task claims it. The message differs from the
    // one above, which shows that the claim itself refused.
    m_services.before_claim = [this] { ASSERT_TRUE(m_jobs.try_begin(WorkshopJob::LoggingIn)); };
    EXPECT_EQ(start_workshop_download(m_services, request(10, 20)).error(), "steamcmd 忙");
    EXPECT_EQ(final_error()["message"], "已有一个工坊下载任务进行中，请等它完成或取消后再试。");
    // A refused start must not release the slot, which belongs to the other job.
    EXPECT_EQ(m_jobs.current(), WorkshopJob::LoggingIn);
    // Frees the slot by hand, or the destructor would wait in vain for idle.
    m_jobs.finish();
    EXPECT_TRUE(test::FakeSteamcmdScenario::beside(m_tool).runs().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(WorkshopDownloads, UsesTheSavedAccountAndNeverItsPassword)
{
    // The file also holds a password, which must show up neither in the arguments nor in the log
    // or any event.
    m_tree.write((m_tool / "login.json").string(), R"({"username":"bob","password":"hunter2"})");
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    fake.set("out Logging in user 'bob' to Steam Public...OK\n"
             "mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n"
             "out Success. Downloaded item 20\n");
    run(request(10, 20));
    ASSERT_EQ(payloads("workshop-download-done").size(), 1u);
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Index 3 follows "+force_install_dir", its folder and "+login", so it is the account name.
    EXPECT_EQ(runs[0].args.at(3), "bob");
    for (auto const& arg : runs[0].args)
        EXPECT_EQ(arg.find("hunter2"), std::string::npos);
    EXPECT_EQ(log().find("hunter2"), std::string::npos);
    EXPECT_NE(log().find("账号=bob"), std::string::npos);
    for (auto const& event : m_events.events())
        EXPECT_EQ(event.payload_json.find("hunter2"), std::string::npos) << event.payload_json;
    EXPECT_EQ(stages(), (std::vector<std::string> {"正在使用 Steam 账号 bob 登录…", "正在使用 Steam 账号 bob 登录…"}));
}

TEST_F(WorkshopDownloads, RunsTheSameWithoutALogsFolder)
{
    // A log that cannot be opened must not cost the user the download, nor may a folder be made
    // for it.
    m_services.logs_dir = [] { return Result<fs::path>(Failure("no storage")); };
    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    fake.set("mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n"
             "out Success. Downloaded item 20\n");
    run(request(10, 20));
    EXPECT_EQ(payloads("workshop-download-done").size(), 1u);
    EXPECT_FALSE(fs::exists(m_tree.path("store/logs")));
}

TEST_F(WorkshopDownloads, LooksTheAppIdUpOnTheItemPage)
{
    // The page holds two app ids: 111 in a plain link and 222 in the link to the app's Workshop.
    // The second has to win although it comes later; item 404 stands for a page that fails.
    m_server.on("GET", "/sharedfiles/filedetails/", [](httplib::Request const& req, httplib::Response& response) {
        if (req.get_param_value("id") == "404")
            response.status = 404;
        else
            response.set_content(R"(<a href="?appid=111">x</a> <a href="https://c/app/workshop/browse/?appid=222">)",
                "text/html");
    });
    auto steam = m_services.steam();
    ASSERT_TRUE(steam);
    EXPECT_EQ(lookup_workshop_app_id(*steam, 20), 222);
    EXPECT_EQ(lookup_workshop_app_id(*steam, 404).error(), "Steam 工坊页面返回 HTTP 404 Not Found");
    auto sent = m_server.requests().at(0);
    EXPECT_EQ(sent.param("id"), "20");
    EXPECT_EQ(sent.header("Accept-Language"), "en-US,en;q=0.9");

    // An app id has to be positive: the 0 is passed over and the search goes on to the 7. Where
    // only "x" and -3 are offered, there is no answer.
    EXPECT_EQ(app_id_from_page(R"(x "appid":0 &appid=7)"), 7);
    EXPECT_EQ(app_id_from_page(R"("appid":12)"), 12);
    EXPECT_FALSE(app_id_from_page("?appid=x &appid=-3"));

    auto fake = test::FakeSteamcmdScenario::beside(m_tool);
    // The outcome does not matter here, only the arguments of the first run.
    fake.set("exit 1\n");
    m_running_checks = 0;
    // A negative app id counts as missing, so the page is asked and its 222 takes the place of -5
    // in the arguments.
    run(request(-5, 20));
    ASSERT_FALSE(fake.runs().empty());
    EXPECT_EQ(fake.runs()[0].args.at(5), "222");

    m_events.clear();
    run(request(std::nullopt, 404));
    auto error = final_error();
    // A failed lookup ends the task with the lookup's own text and no code, since it says nothing
    // about an account.
    EXPECT_EQ(error["message"], "Steam 工坊页面返回 HTTP 404 Not Found");
    EXPECT_FALSE(error.contains("code"));
    EXPECT_EQ(error["needsLogin"], false);
}

TEST(WorkshopTaskNames, FollowTheirRules)
{
    // A name of blanks only is replaced by one made from the item id, while " a " is kept with its
    // blanks.
    EXPECT_EQ(workshop_display_name({1, 7, "   "}), "工坊物品 #7");
    EXPECT_EQ(workshop_display_name({1, 7, std::nullopt}), "工坊物品 #7");
    EXPECT_EQ(workshop_display_name({1, 7, " a "}), " a ");
    auto id = workshop_task_id(system_clock());
    ASSERT_TRUE(id.starts_with("ws-"));
    // The search starts behind the prefix, whose own dash at index 2 would be found otherwise.
    // Between the two dashes stand 13 characters, and a number below 65521 follows.
    auto dash = id.find('-', 3);
    ASSERT_NE(dash, std::string::npos);
    EXPECT_EQ(dash - 3, 13u);
    EXPECT_LT(std::stoul(id.substr(dash + 1)), 65521u);
}

}
}
