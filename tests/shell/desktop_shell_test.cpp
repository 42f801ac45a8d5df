/*
 * Drives DesktopShell against a FakeHost that records each window, tray and exit request as a
 * short text, so tests can compare what was asked and in which order. A Harness supplies the
 * services as lambdas over its own fields and builds the shell on the first shell() call, which
 * means settings, failures and extra services are arranged before that call. Page signals, timers,
 * file drops and tray clicks are then fired by hand through the host. Results are read from the
 * recorded requests and events, the fake windows' state, the exit code and the harness counters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "commands/app_summary.h"
#include "shell/desktop_shell.h"
#include "shell/host/fake_host.h"

using namespace korvel;
using namespace korvel::shell;
using Requests = std::vector<std::string>;

namespace {

// Holds one fake host, the services and the shell under test. The service lambdas capture this, so
// a harness must stay where it was built.
struct Harness {
    explicit Harness(std::vector<std::string> args = {})
    {
        services.logs_dir = [this]() -> Result<std::filesystem::path> {
            if (logs_error)
                return fail_text(*logs_error);
            return std::filesystem::path("/tmp/logs");
        };
        // The fields are read when the shell calls, not when the lambda is made, so a test can
        // make the settings unreadable after the shell already runs.
        services.load_settings = [this]() -> Result<storage::DesktopShellSettings> {
            if (settings_error)
                return fail_text(*settings_error);
            return settings;
        };
        services.open_external = [this](std::string const& url) -> Result<void> {
            opened.push_back(url);
            return {};
        };
        services.close_splash = [this] { ++splash_closes; };
        services.tray_icon_png = "PNG";
        // The parameter hides the member of the same name, hence this->.
        this->args = std::move(args);
    }
    // Destroys the shell while the host lives on, so a test can see whether anything still
    // arrives; a later shell() call would build a new one.
    void end_shell() { m_shell.reset(); }
    DesktopShell& shell()
    {
        // Built on first use: replacing services or args after this point is too late for tests to
        // rely on.
        if (!m_shell)
            m_shell = std::make_unique<DesktopShell>(host, services, args);
        return *m_shell;
    }

    FakeHost host;
    ShellServices services;
    std::vector<std::string> args;
    storage::DesktopShellSettings settings;
    std::optional<std::string> logs_error;
    std::optional<std::string> settings_error;
    std::vector<std::string> opened;
    int splash_closes = 0;

private:
    // Declared last and therefore destroyed first, while the host and services it was given still
    // exist.
    std::unique_ptr<DesktopShell> m_shell;
};

// Keeps the order in which the events were emitted. A payload that isn't valid JSON makes parse
// throw, which fails the calling test.
std::vector<nlohmann::json> payloads_of(FakeHost const& host, std::string const& name)
{
    std::vector<nlohmann::json> payloads;
    for (auto const& [event, payload] : host.events()) {
        if (event == name)
            payloads.push_back(nlohmann::json::parse(payload));
    }
    return payloads;
}

// A window as the shell would have built it, for tests that skip setup_app; the state field keeps
// FakeWindow's default, which the tests treat as a complete window.
FakeHost::FakeWindow main_window(bool visible = false)
{
    FakeHost::FakeWindow window;
    window.visible = visible;
    window.size = {1440, 880};
    return window;
}

}

TEST(DesktopShellStartup, SetupBuildsTheHiddenFramelessMainWindowThenTheTray)
{
    Harness h;
    ASSERT_TRUE(h.shell().setup_app());
    // The window is asked for before the tray, and nothing asks to show it: it stays hidden until
    // the page reports ready or the timer fires.
    EXPECT_EQ(h.host.requests(), (Requests {"build main", "tray main-tray"}));
    auto const* window = h.host.find("main");
    ASSERT_TRUE(window && window->config);
    EXPECT_EQ(window->config->page, "index.html");
    EXPECT_EQ(window->config->title, "Korvel");
    EXPECT_EQ(window->size, (PixelSize {1440, 880}));
    EXPECT_FALSE(window->config->decorations);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->config->background.red, 7);
    EXPECT_EQ(window->config->background.green, 17);
    EXPECT_EQ(window->config->background.blue, 31);
    EXPECT_EQ(window->config->icon_png, "PNG"); // the program's icon, as the tray's
    // The single timer is the fallback for a page that never reports ready; other tests run it at
    // once with fire_timers instead of waiting 15 seconds.
    ASSERT_EQ(h.host.timers().size(), 1u);
    EXPECT_EQ(h.host.timers()[0].delay, std::chrono::seconds(15));

    auto const& tray = h.host.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Korvel");
    std::vector<std::pair<std::string, std::string>> items;
    for (auto const& item : tray->items)
        items.emplace_back(item.id, item.label);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>> {{"tray_show_main", "显示主窗口"}, {"tray_hide_main", "隐藏主窗口"}, {"tray_run_startup_checks", "执行启动检查"}, {"", ""}, {"tray_quit_app", "退出"}}));
}

TEST(DesktopShellStartup, FailuresStopTheStartWithTheirText)
{
    struct Case {
        char const* name;
        std::function<void(Harness&)> arrange;
        char const* error;
        Requests requests;
    };
    // The requests column shows how far setup got. A refused logs folder stops it before the
    // window, a missing icon after the window but before the tray, and unreadable settings or a
    // refused autostart only after both were made.
    Case const cases[] = {
        {"logs folder", [](Harness& h) { h.logs_error = "Permission denied (os error 13)"; }, "Permission denied (os error 13)", {}},
        {"main window", [](Harness& h) { h.host.fail_request("build main", "no display"); }, "no display", {"build main"}},
        {"tray", [](Harness& h) { h.host.fail_request("tray main-tray", "tray refused"); }, "tray refused", {"build main", "tray main-tray"}},
        {"icon", [](Harness& h) { h.services.tray_icon_png.clear(); }, "缺少默认窗口图标，无法创建托盘。", {"build main"}},
        {"settings", [](Harness& h) { h.settings_error = "expected value at line 1 column 1"; }, "expected value at line 1 column 1", {"build main", "tray main-tray"}},
        {"autostart", [](Harness& h) { h.services.apply_autostart = [](bool) { return Result<void>(fail_text("autostart refused")); }; }, "autostart refused", {"build main", "tray main-tray"}},
    };
    for (auto const& c : cases) {
        Harness h;
        // Must come before h.shell(), since some cases change the services the shell is built
        // from.
        c.arrange(h);
        auto result = h.shell().setup_app();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(h.host.requests(), c.requests) << c.name;
        // find gives null where no window was built, so the pointer is tested before visible is
        // read.
        EXPECT_FALSE(h.host.find("main") && h.host.find("main")->visible) << c.name;
    }
}

TEST(DesktopShellStartup, StartWithSystemFollowsLaunchOnStartup)
{
    for (bool launch : {true, false}) {
        Harness h;
        h.settings.launchOnStartup = launch;
        std::vector<bool> applied;
        h.services.apply_autostart = [&applied](bool enabled) -> Result<void> {
            applied.push_back(enabled);
            return {};
        };
        ASSERT_TRUE(h.shell().setup_app());
        // Comparing the whole list also proves that the setting was applied exactly once, and that
        // false is passed on too instead of being skipped.
        EXPECT_EQ(applied, std::vector<bool> {launch});
    }
}

TEST(DesktopShellStartup, HiddenStartOnlyForExactAutostartOrStartMinimized)
{
    struct Case {
        std::vector<std::string> args;
        bool start_minimized;
        bool hidden;
    };
    // The argument may stand anywhere in the list but must match in full: other letter case, a
    // value after "=" or a trailing space all leave the start visible. The setting alone is enough
    // without the argument.
    Case const cases[] = {
        {{"--autostart"}, false, true},
        {{"--other", "--autostart"}, false, true},
        {{}, true, true},
        {{}, false, false},
        {{"--AUTOSTART"}, false, false},
        {{"--autostart=1"}, false, false},
        {{"--autostart "}, false, false},
    };
    for (auto const& c : cases) {
        Harness h(c.args);
        h.settings.startMinimized = c.start_minimized;
        ASSERT_TRUE(h.shell().setup_app());
        auto const& requests = h.host.requests();
        // The window is built hidden in either case, so its visible flag can't tell the two starts
        // apart; the explicit hide request can.
        bool hid = std::find(requests.begin(), requests.end(), "hide main") != requests.end();
        EXPECT_EQ(hid, c.hidden) << (c.args.empty() ? "startMinimized" : c.args.back());
    }
}

TEST(DesktopShellStartup, ReadySignalShowsAndFocusesAndClosesTheSplash)
{
    Harness h;
    ASSERT_TRUE(h.shell().setup_app());
    h.host.clear_requests();
    h.host.page_emit("desktop://frontend-ready");
    EXPECT_EQ(h.host.requests(), (Requests {"show main", "focus main"}));
    EXPECT_EQ(h.splash_closes, 1);
    // A page reload sends the signal again, so closing the splash has to bear repetition; the
    // counter rises with each signal.
    h.host.page_emit("desktop://frontend-ready");
    EXPECT_EQ(h.splash_closes, 2);
    h.host.page_emit("some-other-event");
    EXPECT_EQ(h.splash_closes, 2);

    // The fallback still runs and only repeats a show (no focus).
    h.host.clear_requests();
    // The ready signal doesn't cancel the timer. Leaving out the focus request matters here,
    // because by now the user may be working in another window.
    h.host.fire_timers();
    EXPECT_EQ(h.host.requests(), (Requests {"show main"}));
    EXPECT_EQ(h.splash_closes, 3);
}

TEST(DesktopShellStartup, FallbackWithoutReadySignalShowsTheWindowOrTheBareWindow)
{
    Harness h;
    ASSERT_TRUE(h.shell().setup_app());
    // Changed after setup, so the fallback must look at the window's state when it fires and not
    // rely on what setup built.
    h.host.find("main")->state = FakeHost::WindowState::BareWindow;
    h.host.clear_requests();
    h.host.fire_timers();
    EXPECT_EQ(h.host.requests(), (Requests {"show main"}));
    EXPECT_TRUE(h.host.find("main")->visible);
    EXPECT_EQ(h.splash_closes, 1);
}

TEST(DesktopShellStartup, AfterAHiddenStartReadyAndFallbackOnlyCloseTheSplash)
{
    Harness h({"--autostart"});
    ASSERT_TRUE(h.shell().setup_app());
    h.host.clear_requests();
    h.host.page_emit("desktop://frontend-ready");
    h.host.fire_timers();
    // Both signals still close the splash, giving the count of 2 below, but neither may bring up a
    // window that was started hidden.
    EXPECT_EQ(h.host.requests(), Requests {});
    EXPECT_FALSE(h.host.find("main")->visible);
    EXPECT_EQ(h.splash_closes, 2);

    // Once the user asks for the window, a reload's ready signal shows it again.
    h.shell().handle_tray_menu_event("tray_show_main");
    // Hiding again shows that it was the user's request that ended the hidden start, not the
    // window being visible when the signal comes.
    h.shell().handle_tray_menu_event("tray_hide_main");
    h.host.clear_requests();
    h.host.page_emit("desktop://frontend-ready");
    EXPECT_EQ(h.host.requests(), (Requests {"show main", "focus main"}));
}

// The size goes from 880 down to 879 and back to 880, so the window gets real size changes but
// ends where it was.
TEST(MainWindow, ShowingABuiltWindowNudgesItsSizeByOnePixelAndKeepsItMaximised)
{
    Harness h;
    auto window = main_window();
    window.minimized = true;
    window.maximized = true;
    h.host.add_window("main", window);
    ASSERT_TRUE(h.shell().show_main_window());
    auto const& requests = h.host.requests();
    // The first seven requests are compared in order and the eighth on its own; later ones are
    // left open.
    Requests head(requests.begin(), requests.begin() + 7);
    // The maximised state is read before the resizing and restored after it, because setting a
    // size can take a window out of that state.
    EXPECT_EQ(head, (Requests {"show main", "unminimize main", "is-maximized main", "inner-size main", "size main 1440x879", "size main 1440x880", "maximize main"}));
    EXPECT_EQ(requests[7], "focus main");
    EXPECT_TRUE(h.host.find("main")->maximized);
    EXPECT_FALSE(h.host.find("main")->minimized);
    EXPECT_EQ(h.host.events(), (std::vector<std::pair<std::string, std::string>> {{"desktop://main-window-shown", "null"}}));
}

TEST(MainWindow, TinySizesAreNotNudgedAndAFailedShowIsTheAnswer)
{
    // Taking one pixel from a side of 1 would leave 0. Either side being that small is enough to
    // skip the step, even where the other is 600.
    for (auto size : {PixelSize {1, 600}, PixelSize {600, 1}}) {
        Harness h;
        auto window = main_window();
        window.size = size;
        h.host.add_window("main", window);
        ASSERT_TRUE(h.shell().show_main_window());
        for (auto const& request : h.host.requests())
            EXPECT_FALSE(request.starts_with("size ")) << request;
    }
    Harness h;
    h.host.add_window("main", main_window());
    h.host.fail_request("show main", "show refused");
    auto shown = h.shell().show_main_window();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "show refused");
    // A refused show ends the call: no unminimize, no focus and, below, no shown event for a
    // window that never appeared.
    EXPECT_EQ(h.host.requests(), (Requests {"show main"}));
    EXPECT_TRUE(h.host.events().empty());
}

TEST(MainWindow, ShowingABareWindowHidesTheBrowsingView)
{
    Harness h;
    auto bare = main_window();
    bare.state = FakeHost::WindowState::BareWindow;
    h.host.add_window("main", bare);
    FakeHost::FakeWindow browse;
    browse.state = FakeHost::WindowState::LeftoverView;
    h.host.add_window("browse-webview", browse);
    ASSERT_TRUE(h.shell().show_main_window());
    // Compared with a complete window, the maximised query and the size steps are absent, and the
    // browsing view is hidden last.
    EXPECT_EQ(h.host.requests(), (Requests {"show main", "unminimize main", "focus main", "hide-webview browse-webview"}));
    EXPECT_EQ(h.host.events().size(), 1u);
}

TEST(MainWindow, ALeftoverViewIsClosedAndTheWindowRebuilt)
{
    Harness h;
    FakeHost::FakeWindow leftover;
    leftover.state = FakeHost::WindowState::LeftoverView;
    h.host.add_window("main", leftover);
    ASSERT_TRUE(h.shell().show_main_window());
    // The old view is closed before the build so that the label "main" is free for the new one. A
    // rebuilt window gets no shown event, as the next lines check.
    EXPECT_EQ(h.host.requests(), (Requests {"close-webview main", "build main", "show main", "focus main"}));
    EXPECT_TRUE(h.host.find("main")->visible);
    EXPECT_TRUE(h.host.events().empty());

    // Here there is no window at all, which leads to the same build step; its error text is handed
    // back unchanged.
    Harness failing;
    failing.host.fail_request("build main", "build refused");
    auto shown = failing.shell().show_main_window();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "build refused");
}

TEST(MainWindow, HideHidesTheBrowsingViewFirstAndNeedsAWindow)
{
    Harness h;
    // Without a window the call fails with a text and doesn't build one, unlike show_main_window.
    auto hidden = h.shell().hide_main_window();
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), "找不到主窗口。");

    FakeHost::FakeWindow browse;
    browse.state = FakeHost::WindowState::LeftoverView;
    h.host.add_window("browse-webview", browse);
    h.host.add_window("main", main_window(true));
    ASSERT_TRUE(h.shell().hide_main_window());
    // The order counts: the browsing view goes first, so it can't stay on screen after its window
    // is gone.
    EXPECT_EQ(h.host.requests(), (Requests {"hide-webview browse-webview", "hide main"}));
    EXPECT_FALSE(h.host.find("main")->visible);
}

TEST(MainWindow, CloseRequestsFollowCloseToTrayAndTheQuittingFlag)
{
    {
        Harness h;
        h.host.add_window("main", main_window(true));
        // The settings are untouched here, so their default keeps the program in the tray: the
        // close is refused, the window hidden and no exit asked for.
        EXPECT_EQ(h.shell().on_main_window_event("main"), CloseAction::Prevent);
        EXPECT_EQ(h.host.requests(), (Requests {"hide main"}));
        EXPECT_FALSE(h.host.exit_code());
    }
    {
        Harness h;
        h.settings.closeToTray = false;
        h.host.add_window("main", main_window(true));
        // With closeToTray off the close goes through, and the shell also marks itself as quitting
        // and asks the host to exit with 0.
        EXPECT_EQ(h.shell().on_main_window_event("main"), CloseAction::Allow);
        EXPECT_EQ(h.host.exit_code(), 0);
        EXPECT_TRUE(h.shell().runtime().quitting);
    }
    {
        Harness h;
        // Unreadable settings count as close to tray, so a damaged file never ends the program
        // when the user closes the window.
        h.settings_error = "invalid type: string, expected a boolean for key `closeToTray`";
        h.host.add_window("main", main_window(true));
        EXPECT_EQ(h.shell().on_main_window_event("main"), CloseAction::Prevent);
        EXPECT_EQ(h.host.requests(), (Requests {"hide main"}));
    }
    {
        Harness h;
        h.host.add_window("main", main_window(true));
        h.shell().handle_tray_menu_event("tray_quit_app");
        EXPECT_EQ(h.host.exit_code(), 0);
        // With this error a close would be prevented, as in the block above. Getting Allow proves
        // that the quitting flag is tested before the settings are read.
        h.settings_error = "must not be read";
        EXPECT_EQ(h.shell().on_main_window_event("main"), CloseAction::Allow);
        // The close after quitting must neither hide the window nor ask for a second exit.
        EXPECT_EQ(h.host.requests(), (Requests {"exit 0"}));
    }
}

TEST(MainWindow, WithoutAVisibleTrayIconClosingAndHidingMinimiseTheWindow)
{
    // The page's close button (hide_main_window) and the frame's close (a close request under closeToTray, or
    // unreadable settings) put the window away: hidden while the tray icon can bring it back, else minimised.
    struct Case {
        char const* name;
        bool tray_visible;
        std::function<void(Harness&)> act;
        Requests requests;
    };
    auto close = [](Harness& h) { EXPECT_EQ(h.shell().on_main_window_event("main"), CloseAction::Prevent); };
    // Holds close by reference, which works because both lambdas live until the end of the test.
    auto unreadable = [&close](Harness& h) {
        h.settings_error = "invalid type: string, expected a boolean for key `closeToTray`";
        close(h);
    };
    auto hide = [](Harness& h) { EXPECT_TRUE(h.shell().hide_main_window()); };
    Case const cases[] = {
        {"close with a tray", true, close, {"hide main"}},
        {"close without a tray", false, close, {"minimize main"}},
        {"unreadable settings without a tray", false, unreadable, {"minimize main"}},
        {"page close with a tray", true, hide, {"hide main"}},
        {"page close without a tray", false, hide, {"minimize main"}},
    };
    for (auto const& c : cases) {
        Harness h;
        // Set before the shell is used, since the choice between hiding and minimising depends on
        // it.
        h.host.set_tray_visible(c.tray_visible);
        h.host.add_window("main", main_window(true));
        c.act(h);
        EXPECT_EQ(h.host.requests(), c.requests) << c.name;
        // A minimised window still counts as visible in the fake host, so visible and minimized
        // are both true without a tray and both false with one.
        EXPECT_EQ(h.host.find("main")->visible, !c.tray_visible) << c.name;
        EXPECT_EQ(h.host.find("main")->minimized, !c.tray_visible) << c.name;
        EXPECT_FALSE(h.host.exit_code()) << c.name;
    }
}

TEST(DesktopShellStartup, AHiddenStartWithoutATrayIconStartsMinimisedAndIsShown)
{
    Harness h({"--autostart"});
    h.host.set_tray_visible(false);
    ASSERT_TRUE(h.shell().setup_app());
    // Hiding would leave no way back without an icon, so the third request minimises instead.
    EXPECT_EQ(h.host.requests(), (Requests {"build main", "tray main-tray", "minimize main"}));
    // Clearing the flag lets the ready signal below go on to show the window, where a real hidden
    // start would only close the splash.
    EXPECT_FALSE(h.shell().runtime().hidden_start);
    h.host.clear_requests();
    h.host.page_emit("desktop://frontend-ready");
    EXPECT_EQ(h.host.requests(), (Requests {"show main", "focus main"}));
    // The ready signal shows and focuses but doesn't unminimize, so the window remains in the
    // taskbar as an autostart should.
    EXPECT_TRUE(h.host.find("main")->minimized);
}

TEST(MainWindow, NewWindowsOnlyHandWebAddressesToTheBrowser)
{
    struct Case {
        char const* url;
        bool opened;
    };
    // Only http and https pass, in any letter case. Local files, inline content, scripts and other
    // programs' schemes are dropped, so page content can't start them through the system.
    Case const cases[] = {
        {"https://www.nexusmods.com/", true},
        {"http://example.com/a?b", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"blob:korvel://app/1234", false},
        {"data:text/html,<b>x</b>", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"korvel://app/index.html", false},
        {"javascript:alert(1)", false},
        {"steam://run/1", false},
        {"mailto:a@b.c", false},
        {"/relative", false},
        {"", false},
    };
    for (auto const& c : cases) {
        Harness h;
        h.shell().on_embedded_new_window(c.url);
        EXPECT_EQ(h.opened.size(), c.opened ? 1u : 0u) << c.url;
    }
}

TEST(Tray, MenuItemsDriveTheWindowAndQuit)
{
    Harness h;
    int checks = 0;
    h.services.run_startup_checks = [&] { ++checks; };
    ASSERT_TRUE(h.shell().setup_app());
    // The callback the shell gave the fake tray; calling it runs the same path as a click on the
    // menu.
    auto const& on_item = h.host.tray()->on_item;
    h.host.clear_requests();
    on_item("tray_show_main");
    EXPECT_EQ(h.host.requests().front(), "show main");
    EXPECT_TRUE(h.host.find("main")->visible);
    on_item("tray_hide_main");
    EXPECT_FALSE(h.host.find("main")->visible);
    on_item("tray_run_startup_checks");
    on_item("tray_run_startup_checks");
    EXPECT_EQ(checks, 2);
    // Item ids are compared exactly, so this unknown one does nothing and the exit code stays
    // unset.
    on_item("TRAY_QUIT_APP");
    EXPECT_FALSE(h.host.exit_code());
    on_item("tray_quit_app");
    EXPECT_EQ(h.host.exit_code(), 0);
    EXPECT_TRUE(h.shell().runtime().quitting);

    // Hiding with no window at all only warns.
    h.host.remove_window("main");
    h.host.clear_requests();
    on_item("tray_hide_main");
    EXPECT_EQ(h.host.requests(), Requests {});
}

TEST(SecondInstance, ShowsTheWindowAndRebuildsAGoneOne)
{
    Harness h;
    h.host.add_window("main", main_window());
    h.shell().on_second_instance({});
    EXPECT_TRUE(h.host.find("main")->visible);

    Harness gone;
    // The argument hides only a first start. A second start always brings the window up, and
    // builds it first if it is gone.
    gone.shell().on_second_instance({"--autostart"});
    ASSERT_TRUE(gone.host.find("main"));
    EXPECT_TRUE(gone.host.find("main")->visible);
}

TEST(SecondInstance, OnlyNxmLinksAreHandedToThePage)
{
    std::pair<std::vector<std::string>, std::vector<std::string>> const cases[] = {
        {{}, {}},
        {{"--autostart", "https://www.nexusmods.com/skyrim", "/home/u/nxm://x", "nxm", "nxm:"}, {"nxm:"}},
        {{"nxm://skyrimspecialedition/mods/1/files/2?key=k&expires=9&user_id=3"},
            {"nxm://skyrimspecialedition/mods/1/files/2?key=k&expires=9&user_id=3"}},
        {{"NXM://a/mods/1/files/2", "x-nxm://a", "nxmx://a", "nxm://b/mods/3/files/4"}, {"NXM://a/mods/1/files/2", "nxm://b/mods/3/files/4"}},
        {{"nxm://a/\xC3\xA9"}, {"nxm://a/\xC3\xA9"}},
        {{"nxm://a/\xC3", "nxm://a/\xFF"}, {}},
    };
    for (auto const& [args, links] : cases) {
        std::string shown;
        for (auto const& arg : args)
            shown += arg + " ";
        EXPECT_EQ(nxm_links(args), links) << shown;
    }
}

TEST(SecondInstance, LinksReachThePageOnceItIsReady)
{
    auto links_of = [](FakeHost const& host) {
        std::vector<std::string> urls;
        for (auto const& payload : payloads_of(host, kNxmLinkEvent))
            urls.push_back(payload.at("url"));
        return urls;
    };
    // A first start with a link keeps it until the page can take it.
    Harness h({"nxm://a/mods/1/files/2?key=k&expires=1", "--autostart"});
    ASSERT_TRUE(h.shell().setup_app());
    // Arrives before the page is ready, so it has to wait behind the link from the first start;
    // the archive path is not a link and disappears.
    h.shell().on_second_instance({"nxm://b/mods/3/files/4", "/some/archive.zip"});
    EXPECT_EQ(links_of(h.host), std::vector<std::string> {});
    h.host.page_emit("desktop://frontend-ready");
    // The ready signal sends the waiting links in the order they arrived.
    EXPECT_EQ(links_of(h.host), (std::vector<std::string> {"nxm://a/mods/1/files/2?key=k&expires=1", "nxm://b/mods/3/files/4"}));

    // Later starts reach the ready page at once, and a reload sends nothing twice.
    h.shell().on_second_instance({"--autostart", "nxm://c/mods/5/files/6"});
    // Filters just like the second start does: the https address is dropped and only the nxm link
    // is sent.
    h.shell().take_nxm_links({"https://example.test/", "nxm://d/mods/7/files/8"});
    h.host.page_emit("desktop://frontend-ready");
    EXPECT_EQ(links_of(h.host), (std::vector<std::string> {"nxm://a/mods/1/files/2?key=k&expires=1", "nxm://b/mods/3/files/4", "nxm://c/mods/5/files/6", "nxm://d/mods/7/files/8"}));
    EXPECT_EQ(payloads_of(h.host, kNxmLinkEvent).back(), (nlohmann::json {{"url", "nxm://d/mods/7/files/8"}}));
}

TEST(RemoteDebugging, OnlyAPortNumberIsTaken)
{
    // The whole text must be a number from 1 to 65535. 65536 no longer fits 16 bits, and refusing
    // spaces keeps "9222 --no-sandbox" from carrying a second switch along with the port.
    std::pair<std::optional<std::string>, std::optional<std::uint16_t>> const cases[] = {
        {std::nullopt, std::nullopt},
        {"9222", 9222},
        {"65535", 65535},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {" 9222", std::nullopt},
        {"9222 --no-sandbox", std::nullopt},
        {"-1", std::nullopt},
    };
    for (auto const& [text, port] : cases)
        EXPECT_EQ(remote_debugging_port(text), port) << text.value_or("<unset>");
}

TEST(PageEvents, LogRecordsReachThePageFromSetupUntilTheShellEnds)
{
    Harness h;
    ASSERT_TRUE(h.shell().setup_app());
    log::get("korvel_lib::desktop_shell")->warn("tray_show_main 失败：{}", "找不到主窗口。");
    log::get("korvel_lib")->debug("below the level");

    auto records = payloads_of(h.host, kLogEvent);
    // At least two, not exactly two: setup may log more between its start record and the warning,
    // so only the first and last are examined.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front()["level"], "info");
    EXPECT_EQ(records.front()["target"], "korvel_lib");
    EXPECT_EQ(records.front()["message"], fmt::format("korvel v2.7.0 启动 (linux {})", commands::kPlatformArch));
    // Being last also proves that the debug record written after it was held back. The warn level
    // reaches the page under the name "warning".
    EXPECT_EQ(records.back(), (nlohmann::json {{"level", "warning"}, {"target", "korvel_lib::desktop_shell"}, {"message", "tray_show_main 失败：找不到主窗口。"}}));

    auto before = h.host.events().size();
    // The loggers outlive the shell, so its destructor has to detach from them; otherwise the next
    // record would reach a destroyed object.
    h.end_shell();
    log::get("korvel_lib")->warn("after the shell");
    EXPECT_EQ(h.host.events().size(), before);
}

TEST(PageEvents, FilesDroppedOnTheMainWindowReachThePageAsPaths)
{
    Harness h;
    ASSERT_TRUE(h.shell().setup_app());
    // The byte FF can't occur in UTF-8, and JSON text must be UTF-8, so it is replaced by U+FFFD
    // rather than making the payload fail.
    h.host.files_dropped("main", {"/home/u/mods/a b.zip", "/home/u/mods/\xFFpack", "/home/u/Mod Folder"});
    h.host.files_dropped(kBrowseLabel, {"/home/u/other.zip"});
    h.host.files_dropped("main", {});

    auto drops = payloads_of(h.host, kFileDropEvent);
    // One event for three calls: a drop on the browsing view and a drop without files send
    // nothing.
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (nlohmann::json {{"paths", {"/home/u/mods/a b.zip", "/home/u/mods/\uFFFDpack", "/home/u/Mod Folder"}}}));
}
