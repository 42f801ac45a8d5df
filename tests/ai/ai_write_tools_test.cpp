// The write tools over the real services: their checks, and each action
// against stand-ins (the fake SteamCMD, the Nexus REST interface, a temp game).

#include <gtest/gtest.h>

#include <chrono>

#include "ai_tool_fixture.h"
#include "base/async_runtime.h"
#include "downloads/download_import.h"
#include "support/fake_steamcmd.h"
#include "support/held_game_lock.h"

namespace korvel::ai {
namespace {

namespace fs = std::filesystem;

// Joins the workshop services to the fixture's own event list, server and folders, so a write tool
// runs its real code while its effects stay where a test can read them. Tests call write() with a
// tool name and arguments, then look at the outcome, the recorded downloads and the events.
class AiWriteTools : public test_support::AiToolTest {
protected:
    AiWriteTools()
    {
        // These are pointers to members of the fixture, so no job may still be running when the
        // fixture goes; the destructor sees to that.
        m_workshop.events = &m_events;
        m_workshop.jobs = &m_jobs;
        m_workshop.clock = &system_clock();
        m_workshop.places.storage_root = [root = m_tree.path("store")] { return Result<fs::path>(root); };
        // A temp root that fails shows that the storage root is enough: the queued workshop
        // download below succeeds without it.
        m_workshop.places.temp_root = [] { return Result<fs::path>(Failure("no temp")); };
        // An empty PATH value here, and an empty process list further down, keep the state of the
        // host machine out of the tests.
        m_workshop.path_env = [] { return std::optional<std::string>(); };
        m_workshop.logs_dir = [logs = m_tree.path("store/logs")] { return Result<fs::path>(logs); };
        // Captures the fixture and asks the server for its address at each call, not once at
        // construction.
        m_workshop.steam = [this] {
            return Result<workshop::SteamContext>(
                workshop::SteamContext {"", "", m_server.base_url(), m_server.ca_certificate_path(), m_proxy_free});
        };
        m_workshop.finder = [] { return std::vector<platform::RunningProcess> {}; };
        m_workshop.user = platform::current_user_id();
        // A short interval keeps the tests from spending their time between two polls.
        m_workshop.poll_interval = std::chrono::milliseconds(1);
    }
    // Runs before any member is destroyed, so background jobs finish while the events, the server
    // and the folders they use still exist. A job still busy after 60 seconds fails the test.
    ~AiWriteTools() override { EXPECT_TRUE(m_jobs.wait_idle(std::chrono::seconds(60))); }

    // Returns a fresh copy each time, so a test can change one, such as its lock wait or its
    // download starter, without touching what later calls get.
    AiToolServices write_services()
    {
        auto s = services();
        s.workshop = m_workshop;
        return s;
    }
    // Declaring this name hides the base fixture's write, which writes files; the using
    // declaration below brings it back as an overload.
    AiToolOutcome write(std::string const& tool, nlohmann::json const& arguments)
    {
        return execute_ai_write_tool(write_services(), tool, arguments);
    }
    using test_support::AiToolTest::write;

    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (auto const& event : m_events.events())
            names.push_back(event.name);
        return names;
    }

    workshop::WorkshopJobState m_jobs;
    workshop::WorkshopTaskServices m_workshop;
};

TEST_F(AiWriteTools, ChecksRunInOrderAndAFailedOneDoesNothing)
{
    struct Case {
        char const* tool;
        nlohmann::json arguments;
        char const* text;
    };
    // Several rows break more than one rule to fix the order of the checks. With app_id "5" and
    // item_id "x" both wrong, app_id is reported; with "enabled" and file_name both absent,
    // "enabled" is. Types are strict in both directions: item_id must be a JSON integer, so "123"
    // and 123.0 count as missing, while mod_id must be text, so 7 does. A game_id of one space is
    // empty once trimmed. The names of read tools are refused as unknown writes.
    Case const cases[] = {
        {"download_workshop_item", {{"app_id", 5}, {"item_id", "123"}}, "缺少 item_id"},
        {"download_workshop_item", {{"app_id", 5}, {"item_id", 123.0}}, "缺少 item_id"},
        {"download_workshop_item", {{"item_id", 123}}, "缺少 app_id"},
        {"download_workshop_item", {{"app_id", "5"}, {"item_id", "x"}}, "缺少 app_id"},
        {"download_nexus_mod_by_id", {{"domain", "skyrim"}, {"mod_id", "7"}, {"game_id", " "}}, "需要 domain、mod_id、game_id 三个参数"},
        {"download_nexus_mod_by_id", {{"mod_id", 7}, {"domain", "skyrim"}, {"game_id", "g1"}}, "需要 domain、mod_id、game_id 三个参数"},
        {"download_nexus_mod", {{"url", "https://x.example/f.zip"}}, "需要 url 和 game_id 两个参数"},
        {"toggle_mod", {{"enabled", "true"}, {"game_id", "g1"}, {"file_name", "a"}}, "缺少 enabled（true/false）"},
        {"toggle_mod", {{"game_id", "g1"}}, "缺少 enabled（true/false）"},
        {"toggle_mod", {{"enabled", true}, {"game_id", "g1"}}, "需要 game_id 和 file_name"},
        {"list_games", nlohmann::json::object(), "未知写操作：list_games"},
        {"search_nexus_mods", {{"game", "cyberpunk2077"}}, "未知写操作：search_nexus_mods"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(write(c.tool, c.arguments), (AiToolOutcome {c.text, false})) << c.tool << " " << c.arguments.dump();
    // The list of cases is run as a whole first, so one stray download, request or event from any
    // of them shows here.
    EXPECT_TRUE(m_downloads.started().empty());
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(m_events.events().empty());
}

TEST_F(AiWriteTools, AWorkshopItemIsQueuedForSteamcmd)
{
    auto tool = workshop::steamcmd_tool_dir(m_workshop.places);
    ASSERT_TRUE(tool) << tool.error();
    // The fake has to be in the service's own tool folder before the call, since that is where the
    // job will find it.
    korvel::test::install_fake_steamcmd_files(*tool);
    // The script must agree with the call below: the folder 10/20 is app_id 10 and item_id 20, and
    // the success line names item 20 as well.
    korvel::test::FakeSteamcmdScenario::beside(*tool).set(
        "mkdir steamapps/workshop/content/10/20\ntouch steamapps/workshop/content/10/20/mod.txt\n"
        "out Success. Downloaded item 20 to \"somewhere\" (4 bytes)\n");
    auto outcome = write("download_workshop_item", {{"app_id", 10}, {"item_id", 20}, {"name", "  "}});
    ASSERT_TRUE(outcome.ok) << outcome.text;
    // The tool returns once the job is queued. Without this wait the finishing event checked at
    // the end might not have been recorded yet.
    ASSERT_TRUE(m_jobs.wait_idle(std::chrono::seconds(60)));
    auto started = m_events.events().at(0);
    ASSERT_EQ(started.name, "workshop-task-started");
    auto task = nlohmann::json::parse(started.payload_json);
    // The name given was two spaces, so the task falls back to one made from the item number.
    EXPECT_EQ(task["name"], "工坊物品 #20");
    // The task id is made during the run, so the expected sentence is built from the id in the
    // started event; this also proves that both name the same task.
    EXPECT_EQ(outcome.text, fmt::format("已加入下载队列（任务 {}）。下载由 SteamCMD 执行，若该游戏不允许匿名下载会提示登录 Steam 账号。", std::string(task["taskId"])));
    EXPECT_EQ(event_names().back(), "workshop-download-done");
}

TEST_F(AiWriteTools, ANexusDownloadByIdOpensThePageForAFreeAccountAndStartsForAPremiumOne)
{
    // Has to come before a key is stored: with none, the tool stops with the advice on where to
    // enter one.
    EXPECT_EQ(write("download_nexus_mod_by_id", {{"domain", "skyrim"}, {"mod_id", "12"}, {"game_id", "g1"}}),
        (AiToolOutcome {"下载失败：尚未配置 Nexus Mods API Key，请在「模组库 → N网」中填写（可在 N网个人设置页免费生成）", false}));

    store_nexus_key("k");
    // The refused link stands for a free account. The outcome is still ok, because opening the
    // file page is a way forward and not a failure.
    answer_link(403, R"({"code":403,"message":"You don't have permission to get download links"})");
    auto free = write("download_nexus_mod_by_id", {{"domain", "skyrim"}, {"mod_id", "12"}, {"game_id", "g1"}, {"name", " "}});
    ASSERT_TRUE(free.ok) << free.text;
    auto page = std::string("https://www.nexus.test/skyrim/mods/12?tab=files&file_id=5");
    EXPECT_TRUE(free.text.starts_with("N网免费账号不能通过 API 直接取下载链接（这是 N网的账户等级限制，不是程序问题）。\n已为你在内嵌浏览器里打开文件页：" + page + "\n"))
        << free.text;
    // One event in total, so the earlier call without a key raised none.
    ASSERT_EQ(event_names(), (std::vector<std::string> {"ai-open-download-page"}));
    EXPECT_EQ(nlohmann::json::parse(m_events.events()[0].payload_json)["url"], page);
    EXPECT_TRUE(m_downloads.started().empty());

    // Only the server's answer changes; the arguments are the same, so the account's rights alone
    // decide between the page and the direct download.
    answer_link(200, R"([{"name":"CDN","short_name":"cdn","URI":"https://cdn.test/a.zip?md5=x"}])");
    auto premium = write("download_nexus_mod_by_id", {{"domain", "skyrim"}, {"mod_id", "12"}, {"game_id", "g1"}});
    ASSERT_TRUE(premium.ok) << premium.text;
    EXPECT_TRUE(premium.text.starts_with("已开始下载并会自动入库（任务 dl-recorded-1）。")) << premium.text;
    ASSERT_EQ(m_downloads.started().size(), 1U);
    EXPECT_EQ(m_downloads.started()[0].url, "https://cdn.test/a.zip?md5=x");
    EXPECT_EQ(m_downloads.started()[0].game_id, "g1");
    EXPECT_EQ(m_downloads.started()[0].name, std::nullopt) << "no name is passed for an empty one";
}

TEST_F(AiWriteTools, ADownloadByAddressGoesToTheDownloadService)
{
    // The address and the name are trimmed before they reach the download service.
    auto started = write("download_nexus_mod", {{"url", " https://cdn.test/b.zip "}, {"game_id", "g1"}, {"name", " B "}});
    EXPECT_EQ(started, (AiToolOutcome {"已开始下载并会自动入库（任务 dl-recorded-1）。", true}));
    ASSERT_EQ(m_downloads.started().size(), 1U);
    EXPECT_EQ(m_downloads.started()[0].url, "https://cdn.test/b.zip");
    EXPECT_EQ(m_downloads.started()[0].name, "B");

    // The real service refuses an address it would not fetch before any task starts.
    AsyncRuntime runtime;
    // The engine reports to the fixture's event list, which is what lets the empty list below
    // prove that no task was announced.
    downloads::DownloadImportContext context;
    context.engine = downloads::DownloadEngineContext::from(m_context.machine, m_events);
    context.import.context = m_context;
    context.import.operation = "import_mod";
    downloads::BackgroundDownloadService service(runtime, context);
    auto s = write_services();
    s.nexus.downloads = background_download_starter(service);
    auto refused = execute_ai_write_tool(s, "download_nexus_mod", {{"url", "ftp://files.example/m.zip"}, {"game_id", "g1"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("下载失败：")) << refused.text;
    EXPECT_TRUE(m_events.events().empty());
    runtime.stop();
}

TEST_F(AiWriteTools, AModIsSwitchedOnARealGame)
{
    // Sets up game g1 with a mod "a" that is not deployed yet; the file in the game folder appears
    // on enabling and is gone after disabling.
    toggle_game();
    EXPECT_EQ(write("toggle_mod", {{"game_id", "g1"}, {"file_name", "a"}, {"enabled", true}}), (AiToolOutcome {"模组已启用。", true}));
    EXPECT_EQ(read(m_tree.path("game") / "a.txt"), "mod");
    EXPECT_EQ(write("toggle_mod", {{"game_id", "g1"}, {"file_name", "a"}, {"enabled", false}}), (AiToolOutcome {"模组已禁用。", true}));
    EXPECT_EQ(read(m_tree.path("game") / "a.txt"), "<missing>");
    // An unknown mod is reported through the outcome's text with the tool's own prefix, not by an
    // exception.
    auto gone = write("toggle_mod", {{"game_id", "g1"}, {"file_name", "gone"}, {"enabled", true}});
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(gone.text.starts_with("启停 mod 失败：")) << gone.text;
}

TEST_F(AiWriteTools, ASwitchWaitsForTheGamesLockOnlyWithinItsBound)
{
    toggle_game();
    korvel::test::HeldGameLock held("g1");
    auto s = write_services();
    // The lock is held until release() below, so only this bound ends the wait; the call then
    // fails as busy after about 300 ms.
    s.toggle_lock_wait = std::chrono::milliseconds(300);
    EXPECT_EQ(execute_ai_write_tool(s, "toggle_mod", {{"game_id", "g1"}, {"file_name", "a"}, {"enabled", true}}),
        (AiToolOutcome {"启停 mod 失败：toggle_mod_enabled: game write lock busy", false}));
    // The refused switch must not have deployed anything.
    EXPECT_EQ(read(m_tree.path("game") / "a.txt"), "<missing>");
    held.release();
    // The same services and arguments succeed now, so the held lock was the sole cause of the
    // failure.
    EXPECT_EQ(execute_ai_write_tool(s, "toggle_mod", {{"game_id", "g1"}, {"file_name", "a"}, {"enabled", true}}),
        (AiToolOutcome {"模组已启用。", true}));
}

}
}
