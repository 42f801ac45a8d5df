// The Steam sign-in against the SteamCMD stand-in: every run is a real child
// process fed by a scenario; the timers are injected in milliseconds.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/process_list.h"
#include "support/fake_steamcmd.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "steamcmd_transcripts.h"
#include "workshop/login_script.h"
#include "workshop/steam_login.h"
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

// Searched for in command lines, events, logs and files, so it has to be text that turns up in
// none of them by chance.
constexpr char kPassword[] = "S3cr3t-Pw";
constexpr char kMobileText[] = "请打开 Steam 手机 App，在「Steam 令牌」页查看当前验证码并输入。";
constexpr char kCancelledText[] = "已取消 Steam 登录。";

// Reads the bytes unchanged, including the NULs between the arguments in a /proc command line. A
// file that cannot be opened reads as empty text.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SteamLoginFlow : public ::testing::Test {
protected:
    SteamLoginFlow()
    {
        m_services.events = &m_events;
        m_services.jobs = &m_jobs;
        m_services.codes = &m_codes;
        // The root is captured by value, so the copy of the places that download_services makes
        // works without reference to this one.
        m_services.places.storage_root = [root = m_tree.path("store")] { return Result<fs::path>(root); };
        m_services.places.temp_root = [] { return Result<fs::path>(Failure("no temp")); };
        m_services.path_env = [] { return std::optional<std::string>(); };
        m_services.script_dir = [] { return login_script_dir(); };
        // Plays the process list. While m_running_checks is above zero it reports a running
        // SteamCMD and counts down by one, so a value of 2 gives two busy answers and then an
        // empty list. The lock covers the counters because the login asks while the test body runs
        // on.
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
        // Neither timer ends a run unless a test shortens it.
        m_services.watchdog_tick = kGenerous;
        m_services.watchdog_ticks = 1;
        m_services.answer_limit = kGenerous;
        m_services.poll_interval = 1ms;

        // Can only be asked once the storage root is set above, since the tool folder is derived
        // from these places.
        auto tool = steamcmd_tool_dir(m_services.places);
        EXPECT_TRUE(tool) << tool.error();
        m_tool = *tool;
        test::install_fake_steamcmd_files(m_tool);
        auto dir = login_script_dir();
        EXPECT_TRUE(dir) << dir.error();
        // The expectation before this records a failure but does not leave the constructor, so an
        // empty path stands in for the missing folder.
        m_script_dir = dir.value_or(fs::path());
    }

    // A test that stopped at a failed assertion can leave a login waiting for a code or for a
    // hanging child. That login uses the members of this fixture, so it is cancelled and waited
    // for before they are destroyed.
    ~SteamLoginFlow() override
    {
        if (!m_jobs.wait_idle(5ms)) {
            workshop_login_cancel(m_jobs, m_codes);
            EXPECT_TRUE(m_jobs.wait_idle(kGenerous));
        }
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so after a refused
    // start the test body goes on to its next wait.
    void start(std::string const& account = "bob", std::string const& password = kPassword)
    {
        auto started = workshop_login_start(m_services, account, password);
        ASSERT_TRUE(started) << started.error();
    }

    // Parses the recorded events anew on each call, so that a polling caller sees those that came
    // in meanwhile. The result keeps their recorded order.
    std::vector<json> payloads(std::string const& name) const
    {
        std::vector<json> found;
        for (auto const& event : m_events.events())
            if (event.name == name)
                found.push_back(json::parse(event.payload_json));
        return found;
    }

    // Waits for the `count`th event of this name and answers it.
    json await_event(std::string const& name, std::size_t count = 1) const
    {
        // `count` starts at 1 and covers the events since the last m_events.clear(); a count of 2
        // answers found[1]. If the wait runs out, the result is a null JSON value, so the caller's
        // comparison fails instead of reading past the end.
        EXPECT_TRUE(eventually([&] { return payloads(name).size() >= count; })) << name << " #" << count;
        auto found = payloads(name);
        return found.size() >= count ? found[count - 1] : json();
    }

    // The login ends; answers its one final event (done or error).
    json finish() const
    {
        EXPECT_TRUE(m_jobs.wait_idle(kGenerous));
        auto done = payloads("workshop-login-done");
        auto errors = payloads("workshop-login-error");
        // The two names are counted together, so a login that reported both outcomes, or the same
        // one twice, or none, fails here. The answer is {"done": payload} or {"error": message},
        // the form the tests compare with.
        EXPECT_EQ(done.size() + errors.size(), 1u);
        if (!done.empty())
            return {{"done", done.back()}};
        return errors.empty() ? json() : json {{"error", errors.back()["message"]}};
    }

    std::vector<std::string> stages() const
    {
        std::vector<std::string> found;
        for (auto const& stage : payloads("workshop-login-stage"))
            found.push_back(stage["stage"]);
        return found;
    }

    // Every run got its secrets through a private script of its own, which is
    // gone now: never on the command line.
    void expect_private_scripts(test::FakeSteamcmdScenario const& fake, std::vector<std::string> const& secrets) const
    {
        auto const runs = fake.runs();
        for (std::size_t n = 0; n < runs.size(); ++n) {
            auto const& args = runs[n].args;
            // Leaves on any other number, as the indexes below need all four arguments.
            ASSERT_EQ(args.size(), 4u) << "run " << n + 1;
            EXPECT_EQ(args[0], "+force_install_dir");
            EXPECT_EQ(args[1], m_tool.string());
            EXPECT_EQ(args[2], "+runscript");
            fs::path const script = args[3];
            EXPECT_EQ(script.parent_path(), m_script_dir);
            // Looks at the path itself, so even a dangling link left there would count as
            // existing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(script))) << script;
            EXPECT_EQ(trim(read_text(fake.file().string() + ".script-mode." + std::to_string(n + 1))), "600");
            EXPECT_EQ(runs[n].working_dir, m_tool.string());
        }
        // Searched as plain text, so a secret that is only a part of some argument is found as
        // well.
        auto const record = read_text(fake.file().string() + ".argv");
        for (auto const& secret : secrets)
            EXPECT_EQ(record.find(secret), std::string::npos) << secret;
        expect_no_script_left();
    }

    // Downloads that share this login's job state, tool folder and process list.
    WorkshopTaskServices download_services(EventSink& events)
    {
        WorkshopTaskServices downloads;
        downloads.events = &events;
        // The shared job state is what makes a login and a download refuse each other; with one of
        // its own the download would not notice the login.
        downloads.jobs = &m_jobs;
        downloads.clock = &system_clock();
        downloads.places = m_services.places;
        downloads.path_env = m_services.path_env;
        downloads.logs_dir = [] { return Result<fs::path>(Failure("no logs")); };
        downloads.steam = [] { return Result<SteamContext>(Failure("no steam")); };
        downloads.finder = m_services.finder;
        downloads.user = m_services.user;
        downloads.poll_interval = 1ms;
        return downloads;
    }

    // A stand-in with no scenario and no records of earlier runs.
    test::FakeSteamcmdScenario fresh_fake() const
    {
        for (auto const& entry : fs::directory_iterator(m_tool))
            if (entry.path().filename().string().starts_with("steamcmd.scenario"))
                fs::remove(entry.path());
        return test::FakeSteamcmdScenario::beside(m_tool);
    }

    // No script of this program is left in the private folder.
    void expect_no_script_left() const
    {
        // The closing dash matters: without it process 12 would also claim the files of process
        // 123.
        auto const ours = "steam-login-" + std::to_string(platform::current_process_id()) + "-";
        for (auto const& entry : fs::directory_iterator(m_script_dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(ours)) << entry.path();
    }

    std::string script_of(test::FakeSteamcmdScenario const& fake, int run) const
    {
        return read_text(fake.file().string() + ".script." + std::to_string(run));
    }

    static std::string trim(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    // Declared first and so destroyed last: the folders are still there while the other members
    // go.
    test::TempTree m_tree;
    test::RecordingEventSink m_events;
    WorkshopJobState m_jobs;
    SteamGuardCodeSlot m_codes;
    SteamLoginServices m_services;
    fs::path m_tool;
    fs::path m_script_dir;
    // Guards the two counters below, which the finder changes during a login.
    std::mutex m_mutex;
    int m_finder_calls = 0;
    // How many more times the finder will report a running SteamCMD.
    int m_running_checks = 0;
};

TEST_F(SteamLoginFlow, SignsInAndSavesTheTrimmedNameWithStagesInOrder)
{
    auto fake = fresh_fake();
    // Only some of these lines mean anything to the login. The download notice leads to the
    // first-run stage expected below, while the redirect line and the warning on stderr must leave
    // no trace in the stages.
    fake.set("out Redirecting stderr to somewhere\n"
             "err a warning\n"
             "out [  0%] Downloading update (0 of 36,133 KB)...\n"
             "crlf Logging in user 'bob' to Steam Public...OK\n"
             "out Waiting for client config...OK\n"
             "out Waiting for user info...OK\n");
    // The name loses its outer blanks, but the password must keep them, since a blank can belong
    // to it. The script below shows both.
    start("  bob \t", " pass word ");
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
    EXPECT_EQ(read_text(m_tool / "login.json"), R"({"username":"bob"})");
    EXPECT_EQ(*workshop_login_status(m_services.places), "bob");
    EXPECT_EQ(stages(), (std::vector<std::string> {"正在准备 SteamCMD 组件…", "首次运行正在初始化 SteamCMD（下载组件，请稍候）…", "正在向 Steam 验证账号 bob …", "登录成功，正在收尾…"}));
    ASSERT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(script_of(fake, 1), "login \"bob\" \" pass word \"\nquit\n");
    expect_private_scripts(fake, {" pass word "});
    EXPECT_TRUE(payloads("workshop-login-guard").empty());
}

// Each recorded form of SteamCMD's sign-in: how many runs it takes, what the
// page hears, and that the account is saved only on success.
TEST_F(SteamLoginFlow, ReadsSteamcmdsRecordedSignIns)
{
    constexpr char wrong[] = "Steam 账号或密码错误，请检查后重试。";
    constexpr char mail_text[] = "验证码已发送至该账号绑定的邮箱，请查收（可能在垃圾邮件里）。";
    json const done = {{"done", {{"account", "bob"}}}};
    struct Case {
        char const* what;
        std::vector<std::string> runs; // the scenario of each run
        std::vector<std::string> codes; // one for each prompt, in order
        std::vector<json> guards;
        json end;
    };
    Case const cases[] = {
        {"wrong password", {transcripts::kWrongPasswordOlder}, {}, {}, {{"error", wrong}}},
        {"wrong password, 2025", {transcripts::kWrongPassword2025}, {}, {}, {{"error", wrong}}},
        {"wrong password behind a log prefix", {transcripts::kWrongPasswordPrefixed}, {}, {}, {{"error", wrong}}},
        {"rate limit", {transcripts::kRateLimit}, {}, {},
            {{"error", "Steam 登录尝试过于频繁，请稍后（约 30 分钟）再试。"}}},
        {"success", {transcripts::kSuccessOlder}, {}, {}, done},
        {"success by the user info", {transcripts::kSuccessByUserInfo}, {}, {}, done},
        {"success, Logged in OK", {transcripts::kSuccessLoggedInOk}, {}, {}, done},
        {"mailed code", {transcripts::mail_guard(), transcripts::kSuccessOlder}, {"X7K2M"},
            {{{"mode", "email"}, {"message", mail_text}}}, done},
        {"mailed code refused, then right",
            {transcripts::mail_guard(), transcripts::mail_code_rejected(), transcripts::kSuccessOlder}, {"11111", "22222"},
            {{{"mode", "email"}, {"message", mail_text}}, {{"mode", "email"}, {"message", "验证码错误，请重新输入。"}}}, done},
        {"mobile code", {transcripts::kMobileGuard, transcripts::kSuccessOlder}, {"ZZ9"},
            {{{"mode", "mobile"}, {"message", kMobileText}}}, done},
        {"mailed code, then a wrong password", {transcripts::mail_guard(), transcripts::kWrongPassword2025}, {"Q1"},
            {{{"mode", "email"}, {"message", mail_text}}}, {{"error", wrong}}},
    };
    for (auto const& c : cases) {
        m_events.clear();
        fs::remove(m_tool / "login.json");
        auto fake = fresh_fake();
        // The scenarios of all runs are written before the start, as the first child may read its
        // own at once.
        for (std::size_t n = 0; n < c.runs.size(); ++n)
            fake.set_run(static_cast<int>(n + 1), c.runs[n]);
        start();
        for (std::size_t n = 0; n < c.codes.size(); ++n) {
            // The code may only be sent after its prompt, because a code that is there before the
            // question gets dropped. The second code therefore waits for the second prompt event.
            await_event("workshop-login-guard", n + 1);
            ASSERT_TRUE(workshop_login_submit_code(m_codes, c.codes[n])) << c.what;
        }
        EXPECT_EQ(finish(), c.end) << c.what;
        EXPECT_EQ(payloads("workshop-login-guard"), c.guards) << c.what;
        // The password went to Steam once per run the user asked for, never again by itself.
        EXPECT_EQ(fake.runs().size(), c.runs.size()) << c.what;
        // Each run after the first carries the code that was sent just before it, so a case needs
        // one code less than it has runs. In the case of the refused code, run 2 has 11111 and run
        // 3 has 22222.
        for (std::size_t n = 1; n < c.runs.size(); ++n)
            EXPECT_EQ(script_of(fake, static_cast<int>(n + 1)),
                std::string("login \"bob\" \"") + kPassword + "\" " + c.codes[n - 1] + "\nquit\n")
                << c.what;
        EXPECT_EQ(fs::exists(m_tool / "login.json"), c.end.contains("done")) << c.what;
        expect_private_scripts(fake, {kPassword});
    }
}

// After its outcome SteamCMD is told to quit; one that stays at its console
// is ended, so the login ends with its outcome all the same.
TEST_F(SteamLoginFlow, ASteamcmdThatStaysAfterItsOutcomeIsToldToQuitAndEnded)
{
    auto fake = fresh_fake();
    fake.set(std::string(transcripts::kWrongPasswordOlder) + "console\n");
    start();
    EXPECT_EQ(finish(), (json {{"error", "Steam 账号或密码错误，请检查后重试。"}}));
    EXPECT_EQ(fake.runs().size(), 1u);
    // Nothing but the quit reached the input: the password and the codes travel in the script.
    EXPECT_EQ(fake.input_of(1), "quit\n");

    // Invented: a SteamCMD that does not read its input at all.
    m_events.clear();
    test::TempTree marks;
    fake = fresh_fake();
    fake.set(std::string(transcripts::kSuccessOlder) + "pid " + marks.path("pid").string() + "\nhang\n");
    // How long a SteamCMD that ignores the quit may stay before it is ended.
    m_services.quit_limit = 50ms;
    auto const started = std::chrono::steady_clock::now();
    start();
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
    // Far above the 50 ms, so a slow machine does not fail the test, while a login that waited on
    // and on for the hanging child would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // Checked once and without waiting: when the login has ended, its child must be gone already.
    EXPECT_TRUE(process_gone(std::stoi(marks.read("pid"))));
}

TEST_F(SteamLoginFlow, AnUnendedPromptEndsTheRunAndTheNextRunCarriesTheCode)
{
    struct Case {
        std::string prompt;
        std::string mode;
        std::string message;
    };
    Case const cases[] = {
        {"Steam Guard code:", "email", "验证码已发送至该账号绑定的邮箱，请查收（可能在垃圾邮件里）。"},
        {"Two-factor code:", "mobile", kMobileText},
    };
    for (auto const& c : cases) {
        m_events.clear();
        test::TempTree marks;
        auto fake = fresh_fake();
        // A code sent before the question is dropped when the question comes.
        fake.set_run(1, "out Logging in user 'bob' to Steam Public...\npid " + marks.path("pid").string() + "\nwait " + marks.path("go").string() + "\nprompt " + c.prompt + "\nhang\n");
        // This scenario serves the runs that have none of their own, here the second one.
        fake.set(transcripts::kSuccessOlder);
        start();
        // Once the pid is there, the first run is up and held before its prompt until `go` exists.
        // That gives the early code a fixed place in the order: after the start and before the
        // question.
        ASSERT_TRUE(eventually([&] { return !marks.read("pid").empty(); }));
        ASSERT_TRUE(workshop_login_submit_code(m_codes, "EARLY1"));
        marks.write("go", "");
        auto guard = await_event("workshop-login-guard");
        EXPECT_EQ(guard, (json {{"mode", c.mode}, {"message", c.message}})) << c.prompt;
        // SteamCMD waiting for the code was ended with its run.
        EXPECT_TRUE(eventually([&] { return process_gone(std::stoi(marks.read("pid"))); }));

        ASSERT_TRUE(workshop_login_submit_code(m_codes, " X7K2M "));
        EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
        ASSERT_EQ(fake.runs().size(), 2u);
        EXPECT_EQ(script_of(fake, 1), std::string("login \"bob\" \"") + kPassword + "\"\nquit\n");
        // The second script shows which code was used: X7K2M without the blanks it was sent with,
        // and not EARLY1.
        EXPECT_EQ(script_of(fake, 2), std::string("login \"bob\" \"") + kPassword + "\" X7K2M\nquit\n");
        expect_private_scripts(fake, {kPassword, "X7K2M", "EARLY1"});
        // The first two stages, preparing and verifying, belong to the first run. The comparison
        // starts with what the prompt set off.
        auto const seen = stages();
        EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), (std::vector<std::string> {"SteamCMD 组件更新收尾中，完成后自动继续…", "正在重新发起 Steam 登录…", "正在向 Steam 验证账号 bob …", "登录成功，正在收尾…"}));
    }
}

TEST_F(SteamLoginFlow, TheAnswerLimitEndsASilentRunAsAMobilePrompt)
{
    auto fake = fresh_fake();
    test::TempTree marks;
    fake.set("pid " + marks.path("pid").string() + "\nout Logging in user 'bob' to Steam Public...\nhang\n");
    // Short enough to strike at once, which is why the hook below has to hold it back. Struck too
    // early, the run would be judged before its announcement was read.
    m_services.answer_limit = 1ms;
    // The limit counts once the announcement has been read.
    m_services.before_answer_limit = [this] {
        // Preparing is the first stage and verifying the second, so two stages mean that the
        // "Logging in user" line has been handled.
        eventually([this] { return stages().size() >= 2; });
    };
    start();
    // No prompt was printed. The mobile mode follows from the announcement and the silence after
    // it.
    EXPECT_EQ(await_event("workshop-login-guard"), (json {{"mode", "mobile"}, {"message", kMobileText}}));
    EXPECT_TRUE(eventually([&] { return process_gone(std::stoi(marks.read("pid"))); }));
    // The login now waits for a code that will not come, so only a cancel brings it to its end.
    workshop_login_cancel(m_jobs, m_codes);
    EXPECT_EQ(finish(), (json {{"error", kCancelledText}}));
    expect_private_scripts(fake, {kPassword});
}

TEST_F(SteamLoginFlow, TenRunsWithoutAResultEndWithTheLastReason)
{
    struct Case {
        std::string scenario;
        int watchdog_ticks;
        std::string error;
    };
    // Exit status 154 is 0x9a. The message shows it widened as a negative number, -102, which in
    // 32 bits is 0xffffff9a.
    Case const cases[] = {
        {"out nothing recognised\n", 1, "Steam 登录未能完成（未收到登录成功或失败信号），请检查网络或代理后重试。"},
        // The watchdog ends every hanging run (perhaps before the stand-in wrote its records).
        {"out nothing recognised\nhang\n", 0, "Steam 登录未能完成（未收到登录成功或失败信号），请检查网络或代理后重试。"},
        {"exit 154\n", 1, "Steam 登录未能完成（steamcmd 更新后重启异常（退出码 0xffffff9a），需自动重试），请检查网络或代理后重试。"},
    };
    for (auto const& c : cases) {
        m_events.clear();
        auto fake = fresh_fake();
        fake.set(c.scenario);
        // In this table 0 only marks the case that the watchdog should end. The service gets one
        // tick in each case, and what differs is its length: 1 ms for the marked case and
        // kGenerous for the others.
        bool const watched = c.watchdog_ticks == 0;
        m_services.watchdog_ticks = 1;
        m_services.watchdog_tick = watched ? 1ms : kGenerous;
        start();
        EXPECT_EQ(finish(), (json {{"error", c.error}})) << c.scenario;
        // Ten runs have nine restarts between them, as the first run is not announced as one.
        EXPECT_EQ(std::ranges::count(stages(), "正在重新发起 Steam 登录…"), 9);
        if (watched) {
            // The number of recorded runs is not fixed here, so only the script folder is checked.
            expect_no_script_left();
        } else {
            EXPECT_EQ(fake.runs().size(), 10u);
            expect_private_scripts(fake, {kPassword});
        }
    }
    // Stands after the loop because none of the cases may save a name.
    EXPECT_FALSE(fs::exists(m_tool / "login.json"));
}

TEST_F(SteamLoginFlow, TheRestartStatusOfLinuxDecidesByWhatTheRunShowed)
{
    auto fake = fresh_fake();
    // The announcement makes the difference. After it, status 154 is taken as a question for the
    // mobile code, while the bare status in the test above leads to a retry. Both runs of this
    // test use the same scenario.
    fake.set("out Logging in user 'bob' to Steam Public...\nexit 154\n");
    start();
    EXPECT_EQ(await_event("workshop-login-guard"), (json {{"mode", "mobile"}, {"message", kMobileText}}));
    // With a code the same run has no clear result.
    ASSERT_TRUE(workshop_login_submit_code(m_codes, "ZZ9"));
    EXPECT_EQ(finish(), (json {{"error", "Steam 登录未完成：已连接但没有返回明确结果，请检查网络或代理（建议全局/TUN 模式）后重试。"}}));
    // Two runs and not ten: once a code was given, this ending is final and is not retried.
    EXPECT_EQ(fake.runs().size(), 2u);
}

TEST_F(SteamLoginFlow, ASelfRelaunchMakesTheNextRunWaitUntilNoSteamcmdRuns)
{
    auto fake = fresh_fake();
    // The run hangs after announcing its relaunch, and both timers are long. So it is the
    // announcement itself that has to make the login end this run and go on to the next.
    fake.set_run(1, "out [  0%] Downloading update (0 of 36,133 KB)...\nout Update Complete, Launching Steamcmd...\nhang\n");
    fake.set(transcripts::kSuccessOlder);
    // Two busy answers, then an empty list on the third look. The login may start its second run
    // only after that, and the call count of 3 below confirms it.
    m_running_checks = 2;
    start();
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
    EXPECT_EQ(fake.runs().size(), 2u);
    EXPECT_EQ(m_finder_calls, 3);
    EXPECT_EQ(stages(), (std::vector<std::string> {"正在准备 SteamCMD 组件…", "首次运行正在初始化 SteamCMD（下载组件，请稍候）…", "SteamCMD 组件更新收尾中，完成后自动继续…", "正在重新发起 Steam 登录…", "正在向 Steam 验证账号 bob …", "登录成功，正在收尾…"}));
    expect_private_scripts(fake, {kPassword});

    // A SteamCMD that never goes away ends the login.
    m_events.clear();
    // The finder's count runs on from one login to the next, so it starts again at zero for the
    // second part.
    m_finder_calls = 0;
    // More busy answers than the three looks that poll_limit allows, so the wait gives up before
    // the list is ever empty.
    m_running_checks = 100;
    m_services.poll_limit = 3;
    fake = fresh_fake();
    // A bare status 154 leads to the same wait as the announced relaunch above.
    fake.set("exit 154\n");
    start();
    EXPECT_EQ(finish(), (json {{"error", "SteamCMD 组件更新耗时过长，请稍后重试。"}}));
    EXPECT_EQ(m_finder_calls, 3);
}

TEST_F(SteamLoginFlow, CancelEndsTheLoginWhereverItIs)
{
    auto fake = fresh_fake();
    // While SteamCMD runs: its whole tree goes.
    test::TempTree marks;
    // The grandchild writes its id before `ready` is marked, so the id can be read as soon as
    // `ready` exists.
    fake.set("out Logging in user 'bob' to Steam Public...\ngrandchild " + marks.path("grandchild").string() + "\nmark "
        + marks.path("ready").string() + "\nhang\n");
    start();
    ASSERT_TRUE(eventually([&] { return fs::exists(marks.path("ready")); }));
    workshop_login_cancel(m_jobs, m_codes);
    EXPECT_EQ(finish(), (json {{"error", kCancelledText}}));
    // The grandchild is no direct child of the login that it could wait for, so its end is polled
    // for.
    EXPECT_TRUE(eventually([&] { return process_gone(std::stoi(marks.read("grandchild"))); }));
    expect_private_scripts(fake, {kPassword});

    // While it waits for a code.
    m_events.clear();
    fake = fresh_fake();
    fake.set(transcripts::mail_guard());
    start();
    await_event("workshop-login-guard");
    workshop_login_cancel(m_jobs, m_codes);
    EXPECT_EQ(finish(), (json {{"error", kCancelledText}}));
    // A cancel at the prompt must not start the run that would have carried the code.
    EXPECT_EQ(fake.runs().size(), 1u);

    // A cancel without a login does nothing to the next one.
    workshop_login_cancel(m_jobs, m_codes);
    m_events.clear();
    fake = fresh_fake();
    fake.set_run(1, transcripts::mail_guard());
    fake.set_run(2, transcripts::kSuccessOlder);
    start();
    await_event("workshop-login-guard");
    ASSERT_TRUE(workshop_login_submit_code(m_codes, "C0DE"));
    // If the idle cancel had left a mark in the job state or the code slot, this login would have
    // ended with the cancelled text.
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
}

TEST_F(SteamLoginFlow, NeitherPasswordNorCodeReachTheCommandLineALogAnEventOrAFile)
{
    // Set up before the login starts, so that the first lines of the login are captured too.
    test::LogCapture logs;
    test::TempTree marks;
    auto fake = fresh_fake();
    fake.set_run(1, transcripts::mail_guard());
    // The second run stops until `go` exists, which keeps the process and its script there to be
    // looked at. Then it prints the script's text behind a failure line, so both secrets come back
    // through SteamCMD's own output and have to be masked.
    fake.set_run(2, "pid " + marks.path("pid").string() + "\nwait " + marks.path("go").string() + "\nout Logging in user 'bob' to Steam Public...\necho-script Login Failure: \n");
    start();
    await_event("workshop-login-guard");
    ASSERT_TRUE(workshop_login_submit_code(m_codes, "Q7W8E"));

    // The running SteamCMD's command line, as every local user can read it.
    ASSERT_TRUE(eventually([&] { return !marks.read("pid").empty(); }));
    auto const pid = std::stoi(marks.read("pid"));
    auto const command_line = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    // Shows that the right command line was read. On empty text the two checks for missing secrets
    // would pass without meaning anything.
    EXPECT_NE(command_line.find("+runscript"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find(kPassword), std::string::npos);
    EXPECT_EQ(command_line.find("Q7W8E"), std::string::npos);
    // Its script meanwhile: private, in the private runtime folder.
    auto const runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    fs::path const script = runs[1].args.at(3);
    EXPECT_EQ(fs::symlink_status(script).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(script.parent_path(), m_script_dir);
    // Only now may the run go on, as its script disappears with it.
    marks.write("go", "");

    // SteamCMD echoed the script in its failure line.
    EXPECT_EQ(finish(), (json {{"error", "Steam 登录失败：login \"bob\" \"***\" ***"}}));
    expect_private_scripts(fake, {kPassword, "Q7W8E"});
    // Goes over the events of the whole login, so stages and prompts are covered as well as the
    // final error.
    for (auto const& event : m_events.events()) {
        EXPECT_EQ(event.payload_json.find(kPassword), std::string::npos) << event.payload_json;
        EXPECT_EQ(event.payload_json.find("Q7W8E"), std::string::npos) << event.payload_json;
    }
    EXPECT_EQ(logs.text().find(kPassword), std::string::npos);
    // Our files under the storage root (the stand-in's own records aside).
    for (auto const& entry : fs::recursive_directory_iterator(m_tree.path("store"))) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with("steamcmd.scenario"))
            continue;
        EXPECT_EQ(read_text(entry.path()).find(kPassword), std::string::npos) << entry.path();
    }
}

TEST_F(SteamLoginFlow, RefusalsStartNothing)
{
    auto fake = fresh_fake();
    struct Case {
        std::string account, password, error;
    };
    Case const cases[] = {
        {"  ", "pw", "请输入 Steam 账号名"},
        {"bob", "", "请输入 Steam 密码"},
        {"bob", "a\"b", "Steam 密码含有无法安全传给 SteamCMD 的字符（双引号或换行）。"},
        {"bob", "a\nquit", "Steam 密码含有无法安全传给 SteamCMD 的字符（双引号或换行）。"},
        {"bo\"b", "pw", "Steam 账号名含有无法安全传给 SteamCMD 的字符（双引号或换行）。"},
    };
    for (auto const& c : cases) {
        auto started = workshop_login_start(m_services, c.account, c.password);
        ASSERT_FALSE(started) << c.password;
        EXPECT_EQ(started.error(), c.error);
    }
    // Both are refused for their form alone, as no login is there that could take a code.
    EXPECT_EQ(workshop_login_submit_code(m_codes, "  ").error(), "请输入验证码");
    EXPECT_EQ(workshop_login_submit_code(m_codes, "12 34").error(), "验证码只能包含字母和数字。");
    // A refused start must leave the job state free, or the next login would be turned away as a
    // second one.
    EXPECT_EQ(m_jobs.current(), WorkshopJob::Idle);
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(SteamLoginFlow, OneWorkshopJobAtATime)
{
    auto downloads = download_services(m_events);
    // Stands for SteamCMD's cached sign-in. It must outlast the refused logout and go with the one
    // that succeeds at the end.
    m_tree.write((m_tool / "config" / "config.vdf").string(), "cached");

    // A login while a download runs, and a logout.
    auto fake = fresh_fake();
    test::TempTree marks;
    fake.set_run(1, "out Downloading item 20 ...\nmark " + marks.path("ready").string() + "\nhang\n");
    auto task = start_workshop_download(downloads, {10, 20, std::nullopt});
    ASSERT_TRUE(task);
    ASSERT_TRUE(eventually([&] { return fs::exists(marks.path("ready")); }));
    EXPECT_EQ(workshop_login_start(m_services, "bob", kPassword).error(), "有工坊下载任务进行中，请稍候再登录。");
    EXPECT_EQ(workshop_logout(m_jobs, m_services.places).error(), "有工坊任务进行中，请完成后再登出。");
    workshop_cancel(m_jobs, *task);
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    // The refused login answered through its return value alone; an error event would look like
    // the end of a login that never began.
    EXPECT_TRUE(payloads("workshop-login-error").empty());

    // A second login, a download and a logout while a login waits for its code.
    m_events.clear();
    fake.set_run(2, transcripts::mail_guard());
    fake.set_run(3, transcripts::kSuccessOlder);
    start();
    await_event("workshop-login-guard");
    // The other account must not disturb the login in progress, which still ends with bob below.
    EXPECT_EQ(workshop_login_start(m_services, "eve", "other").error(), "登录流程已在进行中。");
    EXPECT_EQ(start_workshop_download(downloads, {10, 20, std::nullopt}).error(), "steamcmd 忙");
    EXPECT_EQ(workshop_logout(m_jobs, m_services.places).error(), "有工坊任务进行中，请完成后再登出。");
    EXPECT_TRUE(fs::exists(m_tool / "config" / "config.vdf"));
    ASSERT_TRUE(workshop_login_submit_code(m_codes, "C0DE"));
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));

    // The download after the login signs in by the saved name alone.
    m_events.clear();
    // Runs 1 to 3 have scenarios of their own, so this one is left for run 4.
    fake.set("out Logging in user 'bob' to Steam Public...OK\n"
             "mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n"
             "out Success. Downloaded item 20\n");
    ASSERT_TRUE(start_workshop_download(downloads, {10, 20, std::nullopt}));
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    EXPECT_EQ(payloads("workshop-download-done").size(), 1u);
    auto const runs = fake.runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[3].args, (std::vector<std::string> {"+force_install_dir", m_tool.string(), "+login", "bob", "+workshop_download_item", "10", "20", "+quit"}));
    EXPECT_EQ(read_text(fake.file().string() + ".argv").find(kPassword), std::string::npos);

    // With no job running the logout goes through, and takes both the saved name and the cached
    // config with it.
    ASSERT_TRUE(workshop_logout(m_jobs, m_services.places));
    EXPECT_EQ(*workshop_login_status(m_services.places), std::nullopt);
    EXPECT_FALSE(fs::exists(m_tool / "config" / "config.vdf"));
}

// Notes whether the next job could start whenever a job's last event comes: the page starts one on hearing it (the
// download a login was for, the next item in the queue).
class NextJobOnLastEvent final : public EventSink {
public:
    // Both are kept as references, so the job state and the next sink have to outlive this one.
    NextJobOnLastEvent(WorkshopJobState& jobs, EventSink& next)
        : m_jobs(jobs)
        , m_next(next)
    {
    }

    // Probes the job state from inside the event: if the job that reports its end still held the
    // state, try_begin would fail and the note would say "busy". Events with other endings, such
    // as stages and prompts, are passed on without a probe.
    void emit_json_text(std::string const& name, std::string payload_json) override
    {
        if (name.ends_with("-done") || name.ends_with("-error")) {
            auto const began = m_jobs.try_begin(WorkshopJob::Downloading, "ws-next");
            // Given back at once, since the probe is no real job and would block the one the test
            // starts next.
            if (began)
                m_jobs.finish();
            std::lock_guard lock(m_mutex);
            m_began.push_back(name + (began ? " began" : " busy"));
        }
        // Outside the lock, which covers only the list of notes, so the next sink is not called
        // while it is held.
        m_next.emit_json_text(name, std::move(payload_json));
    }

    std::vector<std::string> began() const
    {
        std::lock_guard lock(m_mutex);
        return m_began;
    }

private:
    WorkshopJobState& m_jobs;
    EventSink& m_next;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_began;
};

TEST_F(SteamLoginFlow, TheNextJobCanStartOnTheLastEventOfOne)
{
    // Login and download both report to this sink, which hands the events on to m_events, so
    // finish() works as in the other tests.
    NextJobOnLastEvent sink(m_jobs, m_events);
    m_services.events = &sink;
    auto downloads = download_services(sink);

    auto fake = fresh_fake();
    fake.set_run(1, transcripts::kSuccessOlder);
    fake.set_run(2, "out ERROR! Download item 20 failed (Access Denied).\n");
    fake.set("mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/a\n"
             "out Success. Downloaded item 20\n");
    start();
    EXPECT_EQ(finish(), (json {{"done", {{"account", "bob"}}}}));
    ASSERT_TRUE(start_workshop_download(downloads, {10, 20, std::nullopt}));
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    ASSERT_TRUE(start_workshop_download(downloads, {10, 20, std::nullopt}));
    ASSERT_TRUE(m_jobs.wait_idle(kGenerous));
    // Covers a login that succeeds, a download that fails and one that succeeds. A job that freed
    // the state only after its last event would be noted as busy.
    EXPECT_EQ(sink.began(), (std::vector<std::string> {"workshop-login-done began", "workshop-download-error began", "workshop-download-done began"}));
}

TEST(SteamGuardCodeSlot, HandsOverOneCodeAndEndsOnACancel)
{
    SteamGuardCodeSlot slot;
    // The code left from before is cleared, so the waiter below must get FIRST and not EARLY.
    slot.submit("EARLY");
    slot.clear();
    // Neither a code nor empty, so the checks can tell that wait() really gave an answer.
    std::optional<std::string> taken = "unset";
    std::thread waiter([&] { taken = slot.wait([] { return false; }); });
    // The thread may or may not be waiting yet; the code has to reach it in either order.
    slot.submit("FIRST");
    // `taken` is written by the thread and may be read only after the join.
    waiter.join();
    EXPECT_EQ(taken, "FIRST");

    std::thread second([&] { taken = slot.wait([] { return false; }); });
    // As with the code, the cancel has to work whether it comes before or during the wait.
    slot.cancel();
    second.join();
    EXPECT_EQ(taken, std::nullopt);

    // The login's own cancel ends the wait as well.
    EXPECT_EQ(slot.wait([] { return true; }), std::nullopt);
}

}
}
