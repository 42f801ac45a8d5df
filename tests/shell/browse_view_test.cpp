#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/async_runtime.h"
#include "browse/view_handlers.h"
#include "net/http_client.h"
#include "shell/browse_view.h"
#include "shell/host/fake_host.h"
#include "support/log_capture.h"
#include "support/recording_event_sink.h"

using namespace korvel;
using namespace korvel::shell;
using Requests = std::vector<std::string>;

namespace {

struct BrowseView : ::testing::Test {
    BrowseView()
    {
        host.add_window("main", {});
        browse_translate_flag().store(true);
    }
    ~BrowseView() override { browse_translate_flag().store(true); }

    void build_view(bool visible = true)
    {
        ChildViewConfig config;
        config.label = kBrowseViewLabel;
        config.parent = "main";
        config.url = "https://www.nexusmods.com/";
        config.bounds = {0, 0, 800, 600};
        config.visible = visible;
        ASSERT_TRUE(host.create_child_webview(std::move(config)));
        host.clear_requests();
    }
    std::vector<std::string> const& evaluated() { return host.find_child(kBrowseViewLabel)->evaluated; }

    FakeHost host;
    commands::BrowseViewCommandServices view = browse_view_services(host);
};

TEST_F(BrowseView, WithoutAViewTheViewCommandsAnswerNullAndThePageCommandsRefuse)
{
    EXPECT_TRUE(view.update_bounds({1, 2, 300, 400}));
    EXPECT_TRUE(view.show());
    EXPECT_TRUE(view.hide());
    EXPECT_TRUE(view.destroy());
    view.check_auth();
    EXPECT_TRUE(view.set_translate(false));
    EXPECT_FALSE(browse_translate_flag().load());
    EXPECT_EQ(host.requests(), Requests {});

    EXPECT_EQ(view.reload().error(), "浏览窗口尚未创建");
    for (auto direction : {"back", "Back", "sideways"})
        EXPECT_EQ(view.history(direction).error(), "浏览窗口尚未创建") << direction;
}

TEST_F(BrowseView, BoundsAreRaisedToTheMinimumAndThePositionKeptAsSent)
{
    build_view();
    struct Case {
        model::WebviewBounds sent;
        ChildViewBounds placed;
    };
    for (auto const& [sent, placed] : std::initializer_list<Case> {
             {{10, 20, 50, 20}, {10, 20, 100, 100}},
             {{-8000, -5.5, 1200, 99.5}, {-8000, -5.5, 1200, 100}},
             {{0, 0, 100, 700}, {0, 0, 100, 700}},
         }) {
        ASSERT_TRUE(view.update_bounds(sent));
        EXPECT_EQ(host.find_child(kBrowseViewLabel)->bounds, placed);
    }
}

TEST_F(BrowseView, AFailedPositionSkipsTheSizeAndEachStepNamesItsFailure)
{
    build_view();
    host.fail_request("child-position browse-webview 1,2", "gone");
    EXPECT_EQ(view.update_bounds({1, 2, 300, 400}).error(), "定位浏览窗口失败: gone");
    EXPECT_EQ(host.requests(), Requests {"child-position browse-webview 1,2"});

    host.fail_request("child-size browse-webview 300x400", "gone");
    EXPECT_EQ(view.update_bounds({1, 2, 300, 400}).error(), "调整浏览窗口大小失败: gone");
    host.fail_request("child-show browse-webview", "gone");
    EXPECT_EQ(view.show().error(), "显示浏览窗口失败: gone");
    host.fail_request("hide-webview browse-webview", "gone");
    EXPECT_EQ(view.hide().error(), "隐藏浏览窗口失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.reload().error(), "刷新浏览窗口失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.history("forward").error(), "历史导航失败: gone");
    host.fail_request("child-evaluate browse-webview", "gone");
    EXPECT_EQ(view.set_translate(true).error(), "切换网页翻译失败: gone");
    host.fail_request("close-webview browse-webview", "gone");
    EXPECT_EQ(view.destroy().error(), "关闭浏览窗口失败: gone");
    EXPECT_TRUE(host.has_child_webview(kBrowseViewLabel));
}

TEST_F(BrowseView, PageStepsAreScriptsInThePage)
{
    build_view(false);
    EXPECT_EQ(view.history("Back").error(), "不支持的历史导航方向: Back");
    ASSERT_TRUE(view.history("back"));
    ASSERT_TRUE(view.history("forward"));
    ASSERT_TRUE(view.reload());
    ASSERT_TRUE(view.set_translate(false));
    view.check_auth();
    EXPECT_EQ(evaluated(), (Requests {"window.history.back();", "window.history.forward();", "window.location.reload();", "window.__mmTranslate && window.__mmTranslate(false);", "try{window.__mmAuthReport&&window.__mmAuthReport();}catch(e){}"}));
    EXPECT_FALSE(browse_translate_flag().load());
    EXPECT_FALSE(host.find_child(kBrowseViewLabel)->visible);

    ASSERT_TRUE(view.show());
    EXPECT_TRUE(host.find_child(kBrowseViewLabel)->visible);
    ASSERT_TRUE(view.hide());
    EXPECT_FALSE(host.find_child(kBrowseViewLabel)->visible);
    ASSERT_TRUE(view.destroy());
    EXPECT_FALSE(host.has_child_webview(kBrowseViewLabel));
}

// The view built, through the commands' own steps, with the program's handle.
struct BuiltBrowseView : BrowseView {
    BuiltBrowseView()
    {
        app.events = &sink;
        app.state = &state;
        app.endpoints = [] { return Result<net::Endpoints>(net::Endpoints {}); };
        app.after_download_wait = [this](std::function<void()> fire) { waits.push_back(std::move(fire)); };
        browse::store_browse_app_handle(app);
    }

    FakeHost::FakeChildView* child() { return host.find_child(kBrowseViewLabel); }
    // The view's key, as its scripts carry it.
    std::string key()
    {
        auto const& script = child()->config.document_start_scripts.at(0);
        auto at = script.find(R"("key":")");
        return at == std::string::npos ? std::string() : script.substr(at + 7, 48);
    }
    std::vector<std::string> event_lines() const
    {
        std::vector<std::string> out;
        for (auto const& event : sink.events())
            out.push_back(event.name + " " + event.payload_json);
        return out;
    }

    test::LogCapture logs;
    test::RecordingEventSink sink;
    browse::BrowseState state;
    browse::BrowseApp app;
    std::vector<std::function<void()>> waits;
};

TEST_F(BuiltBrowseView, CreateBuildsTheViewShownAtTheBoundsWithTheMinimumSize)
{
    ASSERT_TRUE(create_browse_webview(host, app, "https://www.nexusmods.com/", {10, 20, 50, 20}));
    EXPECT_EQ(host.requests(), (Requests {"create-child browse-webview in main at 10,20 size 100x100 shown https://www.nexusmods.com/"}));
    ASSERT_NE(child(), nullptr);
    EXPECT_TRUE(child()->visible);
    auto const& config = child()->config;
    EXPECT_EQ(config.document_start_scripts.size(), 5u);
    EXPECT_EQ(key().size(), 48u);
    EXPECT_TRUE(config.handlers.on_navigation && config.handlers.on_new_window && config.handlers.on_page_load && config.handlers.on_download);
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "[browse] 创建浏览窗口耗时 "));
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "ms (visible=true)"));

    ASSERT_TRUE(view.destroy());
    ASSERT_TRUE(create_browse_webview(host, app, "https://www.nexusmods.com/", {0, 0, 1200, 700}));
    EXPECT_EQ(child()->bounds, (ChildViewBounds {0, 0, 1200, 700}));
}

TEST_F(BuiltBrowseView, PrewarmBuildsOnceHiddenAndCreateThenOnlyMovesAndNavigates)
{
    ASSERT_TRUE(prewarm_browse_webview(host, app));
    EXPECT_EQ(host.requests(), (Requests {"create-child browse-webview in main at -8000,-8000 size 800x600 hidden about:blank", "hide-webview browse-webview"}));
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "ms (visible=false)"));
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "[browse] 预热浏览窗口完成，耗时 "));

    host.clear_requests();
    logs.clear();
    ASSERT_TRUE(prewarm_browse_webview(host, app));
    EXPECT_EQ(host.requests(), Requests {});
    EXPECT_EQ(logs.text(), "") << "a second prewarm logs nothing";

    ASSERT_TRUE(create_browse_webview(host, app, "https://www.nexusmods.com/games", {10, 20, 1200, 50}));
    EXPECT_EQ(host.requests(), (Requests {"child-position browse-webview 10,20", "child-size browse-webview 1200x100", "child-navigate browse-webview https://www.nexusmods.com/games"}));
    EXPECT_FALSE(child()->visible) << "the prewarmed view stays hidden until it is shown";
    ASSERT_TRUE(view.show());
    EXPECT_TRUE(child()->visible);
}

TEST_F(BuiltBrowseView, BuildFailuresLeaveNoViewAndAnInvalidAddressComesAfterTheMove)
{
    EXPECT_EQ(create_browse_webview(host, app, "not an address", {0, 0, 800, 600}).error().rfind("URL 解析失败: ", 0), 0u);
    EXPECT_EQ(host.requests(), Requests {});

    host.fail_request("create-child browse-webview in main at 0,0 size 800x600 shown https://a.test/", "refused");
    EXPECT_EQ(create_browse_webview(host, app, "https://a.test/", {0, 0, 800, 600}).error(), "创建内嵌浏览窗口失败: refused");
    EXPECT_FALSE(host.has_child_webview(kBrowseViewLabel));

    host.remove_window("main");
    EXPECT_EQ(prewarm_browse_webview(host, app).error(), "主窗口不存在");
    EXPECT_EQ(create_browse_webview(host, app, "https://a.test/", {0, 0, 800, 600}).error(), "主窗口不存在");
    EXPECT_FALSE(host.has_child_webview(kBrowseViewLabel));

    host.add_window("main", {});
    ASSERT_TRUE(prewarm_browse_webview(host, app));
    host.clear_requests();
    auto refused = create_browse_webview(host, app, "http://a b/", {5, 6, 300, 400});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("URL 解析失败: ", 0), 0u) << refused.error();
    EXPECT_EQ(host.requests(), (Requests {"child-position browse-webview 5,6", "child-size browse-webview 300x400"}));
    EXPECT_EQ(child()->bounds, (ChildViewBounds {5, 6, 300, 400}));

    host.fail_request("child-navigate browse-webview https://a.test/", "gone");
    EXPECT_EQ(create_browse_webview(host, app, "https://a.test/", {5, 6, 300, 400}).error(), "导航失败: gone");
    host.fail_request("child-position browse-webview 5,6", "gone");
    EXPECT_EQ(create_browse_webview(host, app, "https://a.test/", {5, 6, 300, 400}).error(), "定位浏览窗口失败: gone");
}

TEST_F(BuiltBrowseView, NavigateNeedsTheViewExceptForAnNxmLink)
{
    EXPECT_EQ(view.navigate("https://www.nexusmods.com/").error(), "浏览窗口尚未创建");
    ASSERT_TRUE(view.navigate("nxm://skyrim/mods/1/files/2"));
    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u) << "the link went to its flow, which needs its key";
    EXPECT_EQ(events[0].name, "browse-card-error");
    EXPECT_NE(events[0].payload_json.find("NXM 链接缺少授权参数"), std::string::npos) << events[0].payload_json;
    EXPECT_EQ(host.requests(), Requests {});

    ASSERT_TRUE(prewarm_browse_webview(host, app));
    host.clear_requests();
    ASSERT_TRUE(view.navigate("https://www.nexusmods.com/skyrim"));
    EXPECT_EQ(host.requests(), (Requests {"child-navigate browse-webview https://www.nexusmods.com/skyrim"}));
    EXPECT_EQ(view.navigate("http://a b/").error().rfind("URL 解析失败: ", 0), 0u);
    host.fail_request("child-navigate browse-webview https://a.test/", "gone");
    EXPECT_EQ(view.navigate("https://a.test/").error(), "导航失败: gone");

    // The view shows the web only: a local file or another scheme is refused before the view is touched.
    host.clear_requests();
    test::LogCapture logs;
    for (auto const* other : {"file:///etc/passwd", "FILE:///home/u/.ssh/id_ed25519", "ftp://x.test/a"}) {
        auto refused = view.navigate(other);
        ASSERT_FALSE(refused) << other;
        EXPECT_EQ(refused.error().rfind("导航失败: 浏览窗口只打开 http 或 https 网址：", 0), 0u) << refused.error();
    }
    for (auto const* other : {"javascript:alert(1)", "about:blank"})
        EXPECT_FALSE(view.navigate(other)) << other;
    EXPECT_FALSE(create_browse_webview(host, app, "file:///etc/passwd", {0, 0, 800, 600}));
    EXPECT_EQ(host.requests(), (Requests {"child-position browse-webview 0,0", "child-size browse-webview 800x600"}))
        << "the view moved as asked but loaded nothing";
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "navigation refused")) << logs.text();
}

TEST_F(BuiltBrowseView, TheViewsPagesReachTheBrowseHandlers)
{
    ASSERT_TRUE(view.set_translate(false));
    ASSERT_TRUE(create_browse_webview(host, app, "https://www.nexusmods.com/skyrim/mods/1", {0, 0, 800, 600}));
    auto context = browse::browse_view_context(app, key());

    host.child_loaded(kBrowseViewLabel);
    EXPECT_EQ(evaluated(), (Requests {context.scripts.rerun})) << "translation switched off before the view: none starts";
    EXPECT_EQ(event_lines(), (Requests {R"(browse-navigated "https://www.nexusmods.com/skyrim/mods/1")"}));

    sink.clear();
    auto report = [](std::string const& key) {
        return "mmscheme-auth:?d=" + net::encode_query_component(R"({"v":true,"u":"x"})") + "&mmk=" + key;
    };
    auto other = key();
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_FALSE(host.child_navigates(kBrowseViewLabel, report(other)));
    EXPECT_EQ(sink.events().size(), 0u);
    EXPECT_FALSE(host.child_navigates(kBrowseViewLabel, report(key())));
    EXPECT_EQ(event_lines(), (Requests {R"(browse-auth-state {"loggedIn":true,"url":"x"})"}));
    EXPECT_EQ(child()->url, "https://www.nexusmods.com/skyrim/mods/1");

    host.child_opens_window(kBrowseViewLabel, "https://thunderstore.io/");
    EXPECT_EQ(evaluated().back(), R"(window.location.href = "https://thunderstore.io/";)");
    EXPECT_FALSE(host.child_downloads(kBrowseViewLabel, "https://dl.test/a.zip"));
    EXPECT_TRUE(evaluated().back().ends_with(R"()("https://dl.test/a.zip");)"));
    EXPECT_EQ(waits.size(), 1u);

    EXPECT_TRUE(host.child_navigates(kBrowseViewLabel, "https://www.nexusmods.com/users/login"));
    EXPECT_EQ(child()->url, "https://www.nexusmods.com/users/login");
}

TEST_F(BuiltBrowseView, TheForceBackWaitsOnTheHostsTimerAndEndsQuietlyWithoutTheView)
{
    std::string const file_page = "https://www.nexusmods.com/skyrim/mods/1?tab=files&file_id=2";
    ASSERT_TRUE(create_browse_webview(host, app, "https://www.nexusmods.com/users/login", {0, 0, 800, 600}));
    state.start_nxm_fallback(file_page);
    host.clear_requests();
    host.child_loaded(kBrowseViewLabel);
    ASSERT_EQ(host.timers().size(), 1u);
    EXPECT_EQ(host.timers()[0].delay, std::chrono::milliseconds(600));
    EXPECT_EQ(host.requests(), Requests {});
    host.fire_timers();
    EXPECT_EQ(host.requests(), (Requests {"child-navigate browse-webview " + file_page}));

    ASSERT_TRUE(view.navigate("https://www.nexusmods.com/users/login"));
    host.child_loaded(kBrowseViewLabel);
    ASSERT_TRUE(view.destroy());
    host.clear_requests();
    host.fire_timers();
    EXPECT_EQ(host.requests(), Requests {}) << "the view has gone: nothing is loaded";
}

TEST_F(BuiltBrowseView, TheBuildCommandsWaitForTheLockAndTheWindowsThread)
{
    AsyncRuntime runtime;
    std::promise<Result<void>> first_done;
    std::promise<Result<void>> second_done;
    auto first = first_done.get_future();
    auto second = second_done.get_future();
    auto run = [](asio::awaitable<Result<void>> step, std::promise<Result<void>>& done) -> asio::awaitable<void> {
        done.set_value(co_await std::move(step));
    };
    auto held = std::make_shared<std::optional<AsyncLock::Held>>();
    std::promise<void> locked;
    runtime.spawn([](std::shared_ptr<std::optional<AsyncLock::Held>> held, std::promise<void>& locked) -> asio::awaitable<void> {
        held->emplace(co_await browse_creation_lock().lock());
        locked.set_value();
    }(held, locked));
    locked.get_future().wait();
    runtime.spawn(run(view.prewarm(), first_done));
    runtime.spawn(run(view.create("https://www.nexusmods.com/", {1, 2, 300, 400}), second_done));
    host.run_pending();
    EXPECT_EQ(host.requests(), Requests {}) << "nothing is built while another holds the lock";
    held->reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready
               || second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        && std::chrono::steady_clock::now() < deadline)
        host.run_pending();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Whichever came first built the view; the other found it.
    auto builds = std::ranges::count_if(host.requests(), [](std::string const& line) { return line.starts_with("create-child "); });
    EXPECT_EQ(builds, 1) << ::testing::PrintToString(host.requests());
    EXPECT_TRUE(host.has_child_webview(kBrowseViewLabel));
    EXPECT_FALSE(browse_creation_lock().held());
    runtime.stop();
}

}
