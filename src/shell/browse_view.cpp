/*
 * Turns the page's browse commands into calls on one child web view, which each command looks up
 * by its label. Prewarm and create are coroutines: they take the creation lock, fetch the stored
 * app handle and build on the main thread with the lock still held; the other commands do not take
 * it. Addresses given to create and navigate go through `parsed_url`, while prewarm loads
 * about:blank. Events travel the other way: the view's handlers wrap the host in a short-lived
 * `HostBrowseView` and pass it to the browse functions with that build's context.
 */
#include "shell/browse_view.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/text/ascii.h"
#include "browse/view_handlers.h"
#include "net/http_client.h"
#include "net/web_url.h"
#include "shell/desktop_shell.h"
#include "shell/host/loopback_host.h"

namespace korvel::shell {

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return log::get("korvel_lib::browse");
}

long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Runs `script` in the view's page; false when there is no view.
Result<bool> evaluate_if_present(Host& host, std::string const& script)
{
    // The two ways of not running stay apart: a missing view answers false as a success, while a
    // script the host fails to run comes back as an error through TRY.
    if (!host.has_child_webview(kBrowseViewLabel))
        return false;
    TRY(host.evaluate_in_child_webview(kBrowseViewLabel, script));
    return true;
}

// An absolute web address as the parser writes it back: the view shows the
// web, never a local file or another program's scheme.
Result<std::string> parsed_url(std::string const& url)
{
    auto parsed = net::parse_absolute_url(url);
    if (!parsed)
        return fail("URL 解析失败: {}", parsed.error());
    // The check is made on the parsed address, so what is tested is the same text the view later
    // receives. The query is left out of both the log line and the error text.
    if (!browse::is_web_address(parsed->url)) {
        logger()->warn("[browse] navigation refused: {} is not an http or https address",
            log::outside(net::without_query(parsed->url)));
        return fail("导航失败: 浏览窗口只打开 http 或 https 网址：{}", net::without_query(parsed->url));
    }
    return parsed->url;
}

bool is_nxm_link(std::string_view url)
{
    auto colon = url.find(':');
    return colon != std::string_view::npos && ascii_iequals(url.substr(0, colon), "nxm");
}

Result<void> place(Host& host, ChildViewBounds const& bounds)
{
    if (auto placed = host.set_child_webview_position(kBrowseViewLabel, bounds.x, bounds.y); !placed)
        return fail("定位浏览窗口失败: {}", placed.error());
    if (auto sized = host.set_child_webview_size(kBrowseViewLabel, bounds.width, bounds.height); !sized)
        return fail("调整浏览窗口大小失败: {}", sized.error());
    return {};
}

browse::PageRequest page_request(ChildViewRequest const& request)
{
    // Indexed by the numeric value of `request.start`, so the entries must keep the order of that
    // enum: 0 gives User, 1 Page, 2 Frame. A value past 2 makes `at` throw std::out_of_range.
    static constexpr std::array kStarts = {browse::PageStart::User, browse::PageStart::Page, browse::PageStart::Frame};
    return {request.url, kStarts.at(static_cast<std::size_t>(request.start)), request.size, request.file_name};
}

// Each handler owns a share of `context`, which therefore lives as long as they do, and refers to
// `host`, which must outlive them. The wrapper made for each event holds nothing but the host
// reference.
ChildViewHandlers view_handlers(Host& host, std::shared_ptr<browse::BrowseViewContext const> context)
{
    ChildViewHandlers handlers;
    handlers.on_navigation = [&host, context](ChildViewRequest const& request) {
        HostBrowseView view(host);
        return browse::on_browse_navigation(*context, view, page_request(request));
    };
    handlers.on_new_window = [&host, context](ChildViewRequest const& request) {
        HostBrowseView view(host);
        browse::on_browse_new_window(*context, view, page_request(request));
    };
    handlers.on_page_load = [&host, context](std::string const& url) {
        HostBrowseView view(host);
        browse::on_browse_page_load(*context, view, url);
    };
    handlers.on_download = [&host, context](ChildViewRequest const& request) {
        HostBrowseView view(host);
        return browse::on_browse_download(*context, view, page_request(request));
    };
    return handlers;
}

// The main-thread step of an awaited command, made outside the coroutine so
// that what it holds is its own copy.
struct MainThreadStep {
    Host* host;
    std::function<Result<void>()> work;

    template <typename Handler>
    void operator()(Handler handler)
    {
        // The executor is read before the handler is moved away. The handler that asio makes for
        // use_awaitable can be moved but not copied; holding it by shared pointer keeps the posted
        // closure copyable.
        auto executor = asio::get_associated_executor(handler);
        auto waiting = std::make_shared<Handler>(std::move(handler));
        host->post([waiting, executor, work = std::move(work)] {
            Result<void> answer;
            // An exception from `work` becomes a failed answer; otherwise it would escape into the
            // host's callback and the waiting coroutine would not be resumed.
            try {
                answer = work();
            } catch (std::exception const& e) {
                answer = fail_text(e.what());
            }
            // The answer is posted to the coroutine's own executor, so the coroutine resumes there
            // and not inside the host's main-thread callback.
            asio::post(executor, [waiting, answer = std::move(answer)]() mutable { (*waiting)(std::move(answer)); });
        });
    }
};

std::optional<browse::BrowseApp> stored_app()
{
    auto app = browse::browse_app_handle();
    if (!app)
        logger()->error("[browse] the browsing view's handle is not stored; the view cannot be built");
    return app;
}

constexpr char kNotReadyText[] = "创建内嵌浏览窗口失败: 程序尚未完成启动";

asio::awaitable<Result<void>> run_prewarm(Host* host)
{
    // `held` lives until the coroutine ends, so the lock covers the main-thread build as well; a
    // second command looks the view up after the first has finished.
    auto held = co_await browse_creation_lock().lock();
    auto app = stored_app();
    if (!app)
        co_return fail_text(kNotReadyText);
    // Named, not a temporary of the co_await: g++ 12 can destroy such a temporary twice.
    std::function<Result<void>()> work = [host, app = std::move(*app)] { return prewarm_browse_webview(*host, app); };
    co_return co_await on_main_thread(*host, std::move(work));
}

// `url` and `bounds` are taken by value because the coroutine can still be suspended when the
// caller's references are gone.
asio::awaitable<Result<void>> run_create(Host* host, std::string url, model::WebviewBounds bounds)
{
    auto held = co_await browse_creation_lock().lock();
    auto app = stored_app();
    if (!app)
        co_return fail_text(kNotReadyText);
    std::function<Result<void>()> work = [host, app = std::move(*app), url = std::move(url), bounds] {
        return create_browse_webview(*host, app, url, bounds);
    };
    co_return co_await on_main_thread(*host, std::move(work));
}

}

AsyncLock& browse_creation_lock()
{
    static AsyncLock lock;
    return lock;
}

ChildViewBounds browse_view_bounds(model::WebviewBounds const& bounds)
{
    // The size alone is raised: a 40 by 600 request becomes 100 by 600, while x and y pass
    // unchanged, negative ones included.
    return {bounds.x, bounds.y, std::max(bounds.width, kBrowseViewMinimumSide), std::max(bounds.height, kBrowseViewMinimumSide)};
}

void HostBrowseView::evaluate_script(std::string const& script)
{
    (void)evaluate_if_present(m_host, script);
}

void HostBrowseView::navigate(std::string const& url)
{
    if (m_host.has_child_webview(kBrowseViewLabel))
        (void)m_host.navigate_child_webview(kBrowseViewLabel, url);
}

std::string HostBrowseView::current_url() const
{
    return m_host.child_webview_url(kBrowseViewLabel).value_or(std::string());
}

void HostBrowseView::after(std::chrono::milliseconds delay, std::function<void(BrowseViewPort& view)> step)
{
    // Captures the host pointer, not `this`: the handlers above keep their HostBrowseView on the
    // stack, and it is gone before the delay ends. The view is looked up again because it may have
    // been closed meanwhile. `step` must not keep the reference it gets, which ends with the call.
    m_host.post_delayed(delay, [host = &m_host, step = std::move(step)] {
        if (!host->has_child_webview(kBrowseViewLabel))
            return;
        HostBrowseView view(*host);
        step(view);
    });
}

Result<void> build_browse_webview(Host& host, browse::BrowseApp const& app, std::string const& url,
    ChildViewBounds const& bounds, bool visible)
{
    if (!host.has_webview_window(kMainLabel))
        return fail_text(kNoMainWindowText);
    auto started = std::chrono::steady_clock::now();
    auto context = std::make_shared<browse::BrowseViewContext const>(
        browse::browse_view_context(app, browse::new_browse_view_key()));
    ChildViewConfig config;
    config.label = kBrowseViewLabel;
    config.parent = kMainLabel;
    config.url = url;
    // The minimum is applied here too, for callers that pass raw bounds; sizes already raised by
    // `browse_view_bounds` come out unchanged.
    config.bounds = {bounds.x, bounds.y, std::max(bounds.width, kBrowseViewMinimumSide),
        std::max(bounds.height, kBrowseViewMinimumSide)};
    config.visible = visible;
    config.document_start_scripts = context->scripts.document_start;
    config.handlers = view_handlers(host, context);
    if (auto created = host.create_child_webview(std::move(config)); !created) {
        // A host without a desktop says so in its own words.
        if (created.error() == kNeedsDesktopWindowText)
            return created;
        return fail("创建内嵌浏览窗口失败: {}", created.error());
    }
    if (!visible)
        (void)host.hide_webview(kBrowseViewLabel);
    logger()->info("[browse] 创建浏览窗口耗时 {}ms (visible={})", elapsed_ms(started), visible);
    return {};
}

Result<void> prewarm_browse_webview(Host& host, browse::BrowseApp const& app)
{
    if (host.has_child_webview(kBrowseViewLabel))
        return {};
    auto started = std::chrono::steady_clock::now();
    TRY(build_browse_webview(host, app, "about:blank", kPrewarmBounds, false));
    logger()->info("[browse] 预热浏览窗口完成，耗时 {}ms", elapsed_ms(started));
    return {};
}

Result<void> create_browse_webview(Host& host, browse::BrowseApp const& app, std::string const& url,
    model::WebviewBounds const& bounds)
{
    // With no view, the address is checked before anything is built, so a refused one leaves no
    // view behind.
    if (!host.has_child_webview(kBrowseViewLabel)) {
        auto address = TRY(parsed_url(url));
        return build_browse_webview(host, app, address, browse_view_bounds(bounds), true);
    }
    // An existing view, such as a prewarmed one, is moved and navigated instead of rebuilt.
    // Nothing here shows it: a view still hidden since prewarm needs the show command.
    TRY(place(host, browse_view_bounds(bounds)));
    auto address = TRY(parsed_url(url));
    if (auto navigated = host.navigate_child_webview(kBrowseViewLabel, address); !navigated)
        return fail("导航失败: {}", navigated.error());
    return {};
}

asio::awaitable<Result<void>> on_main_thread(Host& host, std::function<Result<void>()> work)
{
    MainThreadStep step {&host, std::move(work)};
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(std::move(step),
        asio::use_awaitable);
}

commands::BrowseViewCommandServices browse_view_services(Host& host)
{
    commands::BrowseViewCommandServices services;
    services.prewarm = [&host] { return run_prewarm(&host); };
    services.create = [&host](std::string const& url, model::WebviewBounds const& bounds) {
        return run_create(&host, url, bounds);
    };
    services.navigate = [&host](std::string const& url) -> Result<void> {
        // A desktop link goes to its flow without loading, view or not.
        if (is_nxm_link(url)) {
            // Handled before the address check, because `parsed_url` lets only http and https
            // through and would refuse the link.
            if (auto app = stored_app())
                browse::parse_nxm_link(*app, url);
            return {};
        }
        if (!host.has_child_webview(kBrowseViewLabel))
            return fail("{}", kBrowseViewMissingText);
        auto address = TRY(parsed_url(url));
        if (auto navigated = host.navigate_child_webview(kBrowseViewLabel, address); !navigated)
            return fail("导航失败: {}", navigated.error());
        return {};
    };
    // With no view there is nothing to move, show, hide or close, so this and the next three
    // commands answer success. Navigate, reload and history report the missing view as an error.
    services.update_bounds = [&host](model::WebviewBounds const& sent) -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        return place(host, browse_view_bounds(sent));
    };
    services.show = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto shown = host.show_child_webview(kBrowseViewLabel); !shown)
            return fail("显示浏览窗口失败: {}", shown.error());
        return {};
    };
    services.hide = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto hidden = host.hide_webview(kBrowseViewLabel); !hidden)
            return fail("隐藏浏览窗口失败: {}", hidden.error());
        return {};
    };
    services.destroy = [&host]() -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return {};
        if (auto closed = host.close_webview(kBrowseViewLabel); !closed)
            return fail("关闭浏览窗口失败: {}", closed.error());
        return {};
    };
    services.reload = [&host]() -> Result<void> {
        auto reloaded = evaluate_if_present(host, "window.location.reload();");
        if (!reloaded)
            return fail("刷新浏览窗口失败: {}", reloaded.error());
        if (!*reloaded)
            return fail("{}", kBrowseViewMissingText);
        return {};
    };
    services.history = [&host](std::string const& direction) -> Result<void> {
        if (!host.has_child_webview(kBrowseViewLabel))
            return fail("{}", kBrowseViewMissingText);
        // The match is exact, so `Back` or an empty text gives a null script and the error below.
        char const* script = direction == "back" ? "window.history.back();"
            : direction == "forward"             ? "window.history.forward();"
                                                 : nullptr;
        if (!script)
            return fail("不支持的历史导航方向: {}", direction);
        if (auto stepped = host.evaluate_in_child_webview(kBrowseViewLabel, script); !stepped)
            return fail("历史导航失败: {}", stepped.error());
        return {};
    };
    services.set_translate = [&host](bool enabled) -> Result<void> {
        // The flag is stored before the script runs, so the choice is kept even when there is no
        // view or the script fails.
        browse_translate_flag().store(enabled);
        auto script = std::string("window.__mmTranslate && window.__mmTranslate(") + (enabled ? "true" : "false") + ");";
        if (auto switched = evaluate_if_present(host, script); !switched)
            return fail("切换网页翻译失败: {}", switched.error());
        return {};
    };
    // A page without the function, a script that throws and a missing view are all passed over in
    // silence; the caller gets no answer from this call.
    services.check_auth = [&host] {
        (void)evaluate_if_present(host, "try{window.__mmAuthReport&&window.__mmAuthReport();}catch(e){}");
    };
    return services;
}

}
