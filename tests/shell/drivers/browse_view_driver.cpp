// The desktop host's child web view (the browsing view) in a real GtkHost
// window under Xvfb, with pages from a mock web server on 127.0.0.1.
//
//   browse_view_driver <folder for the screenshot>
//
// runs the driver twice on one web data folder, each run a fresh process:
// "first" shows the view at its bounds (exact to the pixel, a screenshot
// kept), moves, hides and shows it, reports loads after a load, a step back
// and a reload, runs the document-start scripts in the top frame only, hands
// each navigation to its handler with the address as WebKit reports it,
// refuses new windows, stops a download before a byte reaches the disk and
// sets a cookie in the view that the main view's context does not see;
// "again" finds that cookie after the restart, builds the view hidden and
// shows it, routes the view through the endpoints file's `browseProxy`, and
// drops work posted to a host that has gone.
// The first run then builds the view as the browse commands do, with the
// browse area's own scripts and handlers, against a mock of the sites: a
// missing page gets the program's notice, the translation widget of the
// endpoints gets Chinese selected, a scheme message from a page that is not
// its site is dropped and starts nothing, and a page download is stopped
// and held for the user, nothing fetched.
// Every wait is for an event, a drawn pixel or the page's state, bounded generously.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../packed_fixture.h"
#include "base/async_runtime.h"
#include "base/json/json.h"
#include "browse/card_requests.h"
#include "platform/process.h"
#include "shell/browse_view.h"
#include "shell/host/gtk_host.h"
#include "shell/host/window_toolkit.h"
#include "support/log_capture.h"
#include "support/mock_http_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

// Last: it brings Xlib, whose macros (Success, None, Status) stay out of the headers above.
#include "driver_kit.h"

namespace {

using namespace korvel;
using namespace korvel::test::driver;
using namespace std::chrono_literals;

constexpr char kChildLabel[] = "browse-webview";
constexpr char kDownloadName[] = "korvel-probe-download.bin";

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(Rgb const&, Rgb const&) = default;
};
constexpr Rgb kMainColour {0x20, 0x40, 0x60};
constexpr Rgb kPageColour {0xe0, 0xa0, 0x20};
constexpr shell::Rgba kMainBackground {0x20, 0x40, 0x60, 255};

// The main window's page: its own colour, and every click reported through the bridge.
std::vector<std::pair<std::string, std::string>> main_page_files()
{
    return {
        {"/index.html", R"(<!doctype html><html><head><title>main</title><link rel="stylesheet" href="/main.css">
<script src="/main.js"></script></head><body></body></html>)"},
        {"/main.css", "html, body { margin: 0; height: 100%; overflow: hidden; background: #204060; }"},
        {"/main.js", "document.addEventListener('click', (e) => window.__KORVEL__.emit('driver://main-click', {x: e.clientX, y: e.clientY}));"},
    };
}

std::string page_html(std::string const& title)
{
    // A click anywhere goes to a probe address; the link in the middle opens a new window.
    return fmt::format(R"html(<!doctype html><html><head><title>{}</title>
<style>html, body {{ margin: 0; height: 100%; overflow: hidden; background: #e0a020; }}
#blank {{ position: absolute; left: 200px; top: 150px; width: 100px; height: 40px; display: block; }}</style></head>
<body onclick="location.href = 'korvel-probe:?clicked=' + document.title">
<a id="blank" target="_blank" href="https://example.test/mod?x=1" onclick="event.stopPropagation()"></a>
<iframe src="/frame" style="display: none"></iframe></body></html>)html",
        title);
}

// The mock site. A request through a proxy names the whole address; it is
// served by its path like any other.
void serve_site(test::MockHttpServer& server)
{
    server.on("GET", ".*", [](httplib::Request const& request, httplib::Response& response) {
        std::string path = request.path;
        if (path.starts_with("http://"))
            path = path.substr(path.find('/', 7) == std::string::npos ? path.size() : path.find('/', 7));
        if (path == "/frame") {
            response.set_content("<!doctype html><script>parent.__frameSaw = 'ran:' + String(window.__order);</script>", "text/html");
        } else if (path == std::string("/download/") + kDownloadName) {
            response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", kDownloadName));
            response.set_content(std::string(8 << 20, 'k'), "application/octet-stream");
        } else if (path.starts_with("/")) {
            response.set_content(page_html(path.substr(1).empty() ? "root" : path.substr(path.rfind('/') + 1)), "text/html");
        } else {
            response.status = 404;
        }
    });
}

struct Seen {
    shell::Host* host = nullptr;
    std::vector<std::string> navigations;
    // The view's current address at each navigation decision.
    std::vector<std::string> decided_on;
    std::vector<std::string> new_windows;
    std::vector<std::string> loads;
    std::vector<std::string> downloads;
    std::vector<std::string> main_events;
};

shell::ChildViewHandlers recording_handlers(Seen& seen)
{
    shell::ChildViewHandlers handlers;
    handlers.on_navigation = [&seen](shell::ChildViewRequest const& request) {
        auto const& url = request.url;
        seen.navigations.push_back(url);
        seen.decided_on.push_back(seen.host ? seen.host->child_webview_url(kChildLabel).value_or("(none)") : "");
        return url.starts_with("http://") || url.starts_with("https://") || url == "about:blank";
    };
    handlers.on_new_window = [&seen](shell::ChildViewRequest const& request) { seen.new_windows.push_back(request.url); };
    handlers.on_page_load = [&seen](std::string const& url) { seen.loads.push_back(url); };
    handlers.on_download = [&seen](shell::ChildViewRequest const& request) {
        seen.downloads.push_back(request.url);
        return false;
    };
    return handlers;
}

std::vector<GtkWidget*> toplevels()
{
    std::vector<GtkWidget*> windows;
    GList* list = gtk_window_list_toplevels();
    for (GList* it = list; it; it = it->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(it->data)))
            windows.push_back(GTK_WIDGET(it->data));
    }
    g_list_free(list);
    return windows;
}

struct Scene {
    GtkWidget* window = nullptr;
    WebKitWebView* main_view = nullptr;

    static Scene find()
    {
        auto windows = toplevels();
        require(windows.size() == 1, fmt::format("one window is shown, not {}", windows.size()));
        Scene scene;
        scene.window = windows.front();
        scene.main_view = WEBKIT_WEB_VIEW(find_widget(scene.window, [](GtkWidget* widget) {
            return WEBKIT_IS_WEB_VIEW(widget) && std::string(gtk_widget_get_name(widget)) != kChildLabel;
        }));
        return scene;
    }

    WebKitWebView* child_view() const
    {
        auto* widget = find_widget(window, [](GtkWidget* widget) {
            return WEBKIT_IS_WEB_VIEW(widget) && std::string(gtk_widget_get_name(widget)) == kChildLabel;
        });
        return widget ? WEBKIT_WEB_VIEW(widget) : nullptr;
    }

    // The window's client area as drawn on the screen.
    GdkPixbuf* grab() const
    {
        auto* gdk_window = gtk_widget_get_window(window);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk_window),
            gdk_window_get_height(gdk_window));
    }
};

Rgb pixel(GdkPixbuf* image, int x, int y)
{
    if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image) || y >= gdk_pixbuf_get_height(image))
        return {-1, -1, -1};
    auto const* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    auto const* at = row + x * gdk_pixbuf_get_n_channels(image);
    return {at[0], at[1], at[2]};
}

// The page's colour exactly inside the bounds (its four edges), the main
// view's just outside them.
bool drawn_at(GdkPixbuf* image, shell::ChildViewBounds bounds)
{
    int left = static_cast<int>(bounds.x);
    int top = static_cast<int>(bounds.y);
    int right = left + static_cast<int>(bounds.width) - 1;
    int bottom = top + static_cast<int>(bounds.height) - 1;
    return pixel(image, left, top) == kPageColour && pixel(image, right, bottom) == kPageColour
        && pixel(image, (left + right) / 2, (top + bottom) / 2) == kPageColour && pixel(image, left - 1, top) == kMainColour
        && pixel(image, left, top - 1) == kMainColour && pixel(image, right + 1, bottom) == kMainColour
        && pixel(image, right, bottom + 1) == kMainColour;
}

bool centre_is(Scene const& scene, shell::ChildViewBounds bounds, Rgb colour)
{
    auto* image = scene.grab();
    bool held = pixel(image, static_cast<int>(bounds.x + bounds.width / 2), static_cast<int>(bounds.y + bounds.height / 2)) == colour;
    g_object_unref(image);
    return held;
}

bool wait_drawn_at(Scene const& scene, shell::ChildViewBounds bounds)
{
    return wait_until([&] {
        auto* image = scene.grab();
        bool held = drawn_at(image, bounds);
        g_object_unref(image);
        return held;
    });
}

void click(Scene const& scene, int x, int y)
{
    click_at(scene.window, x, y);
}

// The cookies of `uri` in the context of `view`, by name=value.
std::vector<std::string> cookies_of(WebKitWebView* view, std::string const& uri)
{
    struct Answer {
        bool done = false;
        std::vector<std::string> cookies;
    } answer;
    auto* manager = webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view)));
    webkit_cookie_manager_get_cookies(
        manager, uri.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& answer = *static_cast<Answer*>(data);
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            for (GList* it = list; it; it = it->next) {
                auto* cookie = static_cast<SoupCookie*>(it->data);
                answer.cookies.push_back(fmt::format("{}={}", soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)));
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            answer.done = true;
        },
        &answer);
    require(wait_until([&] { return answer.done; }), "the cookie manager answers");
    return answer.cookies;
}

bool holds(std::vector<std::string> const& list, std::string const& item)
{
    return std::ranges::find(list, item) != list.end();
}

std::string joined(std::vector<std::string> const& list)
{
    return fmt::format("[{}]", fmt::join(list, ", "));
}

// A page probe: the script sends its answer to a probe address, which the
// navigation handler records and cancels.
std::string probe(shell::GtkHost& host, Seen& seen, std::string const& expression)
{
    auto before = seen.navigations.size();
    auto evaluated = host.evaluate_in_child_webview(kChildLabel, fmt::format("location.href = 'korvel-probe:?' + ({});", expression));
    require(evaluated.has_value(), "evaluate: " + error_of(evaluated));
    std::string const mark = "korvel-probe:?";
    std::optional<std::string> answer;
    require(wait_until([&] {
        for (auto i = before; i < seen.navigations.size() && !answer; ++i) {
            if (seen.navigations[i].starts_with(mark))
                answer = seen.navigations[i].substr(mark.size());
        }
        return answer.has_value();
    }),
        "the page answers the probe " + expression);
    return *answer;
}

void wait_load(Seen& seen, std::size_t count, std::string const& what)
{
    require(wait_until([&] { return seen.loads.size() >= count; }), fmt::format("a finished load {} (loads: {})", what, joined(seen.loads)));
}

struct Run {
    test::TestMachine machine;
    test::PackedFixture main_page {main_page_files()};
    Seen seen;

    explicit Run(std::filesystem::path const& home)
        : machine(home)
    {
    }
};

// Builds the host with its main window shown and waits for the main page.
std::unique_ptr<shell::GtkHost> open_window(Run& run)
{
    auto host = std::make_unique<shell::GtkHost>(run.main_page.table(), run.machine.machine());
    bool main_loaded = false;
    host->set_page_load_handler([&main_loaded](std::string const& label) { main_loaded = main_loaded || label == "main"; });
    host->set_page_event_handler([&run](std::string const& name, std::string payload) {
        run.seen.main_events.push_back(name + " " + payload);
    });
    shell::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Browse view driver";
    window.width = 1000;
    window.height = 700;
    window.visible = true;
    window.background = kMainBackground;
    auto built = host->build_window(window);
    require(built.has_value(), "build_window: " + error_of(built));
    require(wait_until([&] { return main_loaded; }), "the main page loads");
    host->set_page_load_handler({});
    return host;
}

shell::ChildViewConfig child_config(Seen& seen, std::string url, shell::ChildViewBounds bounds, bool visible)
{
    shell::ChildViewConfig config;
    config.label = kChildLabel;
    config.parent = "main";
    config.url = std::move(url);
    config.bounds = bounds;
    config.visible = visible;
    config.document_start_scripts = {"window.__order = [document.readyState];", "window.__order.push('second');"};
    config.handlers = recording_handlers(seen);
    return config;
}

void save_screenshot(Scene const& scene, std::filesystem::path const& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto* image = scene.grab();
    auto file = (folder / "browse-view.png").string();
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    require(saved, fmt::format("the screenshot {} is saved: {}", file, error ? error->message : ""));
    fmt::print("browse_view_driver: screenshot {}\n", file);
}

std::vector<std::filesystem::path> files_named_like_the_download(std::filesystem::path const& root)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().starts_with(kDownloadName))
            found.push_back(it->path());
    }
    return found;
}

constexpr char kModTitle[] = "Probe Mod";
constexpr char kModDescription[] = "A mod page of the driver's mock site, with a description long enough to be its own.";

// The mock of the sites for the browse area's own scripts and handlers.
void serve_mod_site(test::MockHttpServer& server)
{
    std::string const base = server.base_url();
    server.on("GET", ".*", [base](httplib::Request const& request, httplib::Response& response) {
        if (request.path == "/missing") {
            response.status = 404;
            response.set_content("<!doctype html><html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1>"
                                 "<p>The requested URL was not found on this server.</p></body></html>",
                "text/html");
        } else if (request.path == "/translate_a/element.js") {
            // The widget's interface as the bootstrap uses it: a language selector in the mount, then the callback.
            response.set_content(R"js((function () {
  function TranslateElement(options, mountId) {
    var select = document.createElement('select');
    select.className = 'goog-te-combo';
    ['', options.includedLanguages].forEach(function (language) {
      var option = document.createElement('option');
      option.value = language;
      option.textContent = language || 'Select Language';
      select.appendChild(option);
    });
    select.addEventListener('change', function () { window.__widgetPicked = options.pageLanguage + '>' + select.value; });
    document.getElementById(mountId).appendChild(select);
  }
  TranslateElement.InlineLayout = { HORIZONTAL: 1 };
  window.google = { translate: { TranslateElement: TranslateElement } };
  var callback = new URL(document.currentScript.src).searchParams.get('cb');
  if (callback && typeof window[callback] === 'function') window[callback]();
})();)js",
                "text/javascript");
        } else if (request.path == "/mods/probe") {
            response.set_content(fmt::format(R"html(<!doctype html><html><head><title>{0} - Mods</title>
<meta property="og:image" content="{1}/probe.png"></head>
<body><h1>{0}</h1><div class="mod_description">{2}</div></body></html>)html",
                                     kModTitle, base, kModDescription),
                "text/html");
        } else if (request.path == std::string("/download/") + kDownloadName) {
            response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", kDownloadName));
            response.set_content(std::string(8 << 20, 'k'), "application/octet-stream");
        } else {
            response.status = 404;
        }
    });
}

// The view as the browse commands build it, with the browse area's scripts
// and handlers, in the window of `host`; the handlers' outputs are recorded.
void browse_handlers_phase(shell::GtkHost& host, std::filesystem::path const& home)
{
    test::MockHttpServer sites;
    serve_mod_site(sites);
    test::LogCapture logs;
    test::RecordingEventSink sink;
    browse::BrowseState state;
    std::atomic<int> catalog_calls {0};
    std::vector<std::function<void()>> waits;
    browse::BrowseApp app;
    app.events = &sink;
    app.state = &state;
    app.endpoints = [base = sites.base_url()] {
        net::Endpoints endpoints;
        endpoints.googleTranslate = base;
        return Result<net::Endpoints>(endpoints);
    };
    // A card request would start by reading the catalogue.
    app.catalog = [&catalog_calls]() -> Result<catalog::CatalogContext> {
        ++catalog_calls;
        return fail_text("the driver has no catalogue");
    };
    app.fetch_page = [](std::string const&) { return std::optional<downloads::PageMetadata>(); };
    // The download's wait is held, never over: only the page's report can announce it.
    app.after_download_wait = [&waits](std::function<void()> fire) { waits.push_back(std::move(fire)); };
    app.start_workshop_download = [&catalog_calls](model::WorkshopDownloadRequest const&) { ++catalog_calls; };
    // Last, so that it stops before anything its tasks use goes.
    AsyncRuntime runtime;
    app.runtime = &runtime;
    browse::browse_translate_flag().store(true);

    // A page that says it is missing gets the notice over it.
    auto missing = sites.base_url() + "/missing";
    auto built = shell::build_browse_webview(host, app, missing, {120, 80, 640, 360}, true);
    require(built.has_value(), "build_browse_webview: " + error_of(built));
    auto scene = Scene::find();
    auto* view = scene.child_view();
    require(view != nullptr, "the browsing view is in the window");
    wait_page_value(view, "String((document.getElementById('__mm_notfound_overlay__') || {}).textContent)", "该网址没有相关mod",
        "the missing page's notice");
    auto navigated = [&sink](std::string const& url) {
        auto events = sink.events();
        return std::ranges::any_of(events, [&](auto const& event) {
            return event.name == "browse-navigated" && event.payload_json == json::write_compact(url);
        });
    };
    require(wait_until([&] { return navigated(missing); }), "the finished load reaches the page-load handler");

    // The translation widget of the endpoints gets Chinese selected.
    auto mod_page = sites.base_url() + "/mods/probe";
    require(host.navigate_child_webview(kChildLabel, mod_page).has_value(), "navigate_child_webview");
    require(wait_until([&] { return navigated(mod_page); }), "the mod page's load reaches the page-load handler");
    wait_page_value(view, "String(window.__widgetPicked)", "en>zh-CN", "the widget's language");
    wait_page_value(view, "document.querySelector('.goog-te-combo').value", "zh-CN", "the selector's value");
    auto requests = sites.requests();
    require(std::ranges::any_of(requests, [](auto const& request) { return request.target == "/translate_a/element.js?cb=googleTranslateElementInit"; }),
        "the widget came from the endpoints' translation site");
    require(page_value(view, "String(window.__mmNotFoundGuard && !document.getElementById('__mm_notfound_overlay__'))") == "true",
        "a page that is there has no notice");

    // A card message from a page that is not a mod site is dropped with a warning.
    require(host.evaluate_in_child_webview(kChildLabel,
                    R"js(location.href = "mmscheme-card:?d=" + encodeURIComponent('{"source":"nexus","domain":"skyrim","modId":"7"}');)js")
                .has_value(),
        "evaluate");
    std::string const dropped = "[browse] mmscheme-card message dropped: the page 127.0.0.1 is not one of the sites that send it";
    bool warned = wait_until([&] { return logs.contains("korvel_lib::browse", dropped); });
    require(warned, "the sender warning is logged: " + logs.text());
    require(page_value(view, "document.title + ' ' + location.href") == fmt::format("{} - Mods {}", kModTitle, mod_page),
        "the page stays after the dropped message");

    // A download the page starts by itself is stopped before a byte and held
    // for the user, named from its own file; the page is not asked about it.
    auto download = sites.base_url() + "/download/" + kDownloadName;
    require(host.evaluate_in_child_webview(kChildLabel, fmt::format("location.href = '/download/{}';", kDownloadName)).has_value(), "evaluate");
    auto held = [&sink] {
        auto events = sink.events();
        auto it = std::ranges::find_if(events, [](auto const& event) { return event.name == browse::kBrowseDownloadHeldEvent; });
        return it == events.end() ? std::optional<std::string>() : std::optional<std::string>(it->payload_json);
    };
    require(wait_until([&] { return held().has_value(); }), "the page's download is held: " + logs.text());
    auto written = files_named_like_the_download(home);
    require(written.empty(), fmt::format("no file of the page download is on the disk: {}", written.empty() ? "" : written.front().string()));
    require(waits.empty(), fmt::format("no download waits to be announced, not {}", waits.size()));
    browse::BrowseDownloadHeld expected {download, kDownloadName, 8u << 20, "127.0.0.1", mod_page, false};
    require(*held() == json::write_compact(expected), "the held download: " + *held());
    require(!state.claim_pending_download_url(download), "nothing waits for a page report");

    // Nothing else was started: no card request, no Workshop download.
    require(catalog_calls == 0, "the dropped card message started nothing");
    for (auto const& event : sink.events())
        require(event.name == "browse-navigated" || event.name == browse::kBrowseDownloadHeldEvent, "no other event: " + event.name + " " + event.payload_json);

    require(host.close_webview(kChildLabel).has_value(), "close_webview");
    runtime.stop();
}

void first_run(std::filesystem::path const& home, std::filesystem::path const& screenshots)
{
    test::MockHttpServer site;
    serve_site(site);
    Run run(home);
    auto& seen = run.seen;
    auto host = open_window(run);
    seen.host = host.get();
    auto scene = Scene::find();
    require(scene.main_view != nullptr, "the main window holds its view");
    require(wait_until([&] { return centre_is(scene, {0, 0, 1000, 700}, kMainColour); }), "the main page is drawn");

    auto refused = host->create_child_webview([&] {
        auto config = child_config(seen, site.base_url() + "/page/one", {}, true);
        config.parent = "elsewhere";
        return config;
    }());
    require(!refused && refused.error() == "找不到窗口：elsewhere", "a child view needs its window: " + error_of(refused));
    require(!host->has_child_webview(kChildLabel), "a refused view is not there");

    // Shown at its bounds, to the pixel.
    shell::ChildViewBounds bounds {120, 80, 640, 360};
    auto one = site.base_url() + "/page/one";
    auto created = host->create_child_webview(child_config(seen, one, bounds, true));
    require(created.has_value(), "create_child_webview: " + error_of(created));
    require(host->has_child_webview(kChildLabel), "the child view is there");
    auto twice = host->create_child_webview(child_config(seen, one, bounds, true));
    require(!twice && twice.error() == "a web view labelled `browse-webview` already exists", "a second view of one label: " + error_of(twice));
    wait_load(seen, 1, "of the first page");
    require(seen.loads.back() == one, "the load reports its address: " + seen.loads.back());
    require(host->child_webview_url(kChildLabel) == one, "child_webview_url is the page's address");
    require(wait_drawn_at(scene, bounds), "the view is drawn exactly at 120,80 640x360");
    save_screenshot(scene, screenshots);
    require(toplevels().size() == 1, "the child view opens no window of its own");
    auto* child = scene.child_view();
    require(child != nullptr && webkit_web_view_get_context(child) != webkit_web_view_get_context(scene.main_view),
        "the child view has a web context of its own");

    // The document-start scripts run in order, before the page, in the top frame only.
    auto order = probe(*host, seen, "'order=' + String(window.__order) + '&frame=' + String(window.__frameSaw)");
    require(order == "order=loading,second&frame=ran:undefined", "document-start scripts: " + order);
    // A frame's loads come to the navigation handler too: the engine does not tell them from the top frame's.
    require(holds(seen.navigations, site.base_url() + "/frame"), "the frame's load was decided: " + joined(seen.navigations));

    // Clicks reach the view inside its bounds and the main view outside them.
    click(scene, 140, 100);
    require(wait_until([&] { return holds(seen.navigations, "korvel-probe:?clicked=one"); }), "a click inside the bounds reaches the page");
    click(scene, 60, 600);
    require(wait_until([&] { return !seen.main_events.empty(); }), "a click outside the bounds reaches the main page");
    require(seen.main_events.front() == R"(driver://main-click {"x":60,"y":600})", "the main page's click: " + seen.main_events.front());

    // Moved and resized; hidden and shown again.
    shell::ChildViewBounds moved {300, 200, 400, 250};
    require(host->set_child_webview_position(kChildLabel, moved.x, moved.y).has_value(), "set_child_webview_position");
    require(host->set_child_webview_size(kChildLabel, moved.width, moved.height).has_value(), "set_child_webview_size");
    require(wait_drawn_at(scene, moved), "the view is drawn exactly at 300,200 400x250");
    require(host->hide_webview(kChildLabel).has_value(), "hide_webview");
    require(wait_until([&] { return centre_is(scene, moved, kMainColour); }), "the hidden view is not drawn");
    require(host->show_child_webview(kChildLabel).has_value(), "show_child_webview");
    require(wait_drawn_at(scene, moved), "the view is drawn again where it was");

    // A load, a step back and a reload each report the page.
    auto two = site.base_url() + "/page/two";
    require(host->navigate_child_webview(kChildLabel, two).has_value(), "navigate_child_webview");
    wait_load(seen, 2, "after navigating");
    require(seen.loads.back() == two && host->child_webview_url(kChildLabel) == two, "the second page: " + seen.loads.back());
    require(host->step_child_webview_history(kChildLabel, -1).has_value(), "step back");
    wait_load(seen, 3, "after a step back");
    require(seen.loads.back() == one && host->child_webview_url(kChildLabel) == one, "back on the first page: " + seen.loads.back());
    require(host->reload_child_webview(kChildLabel).has_value(), "reload");
    wait_load(seen, 4, "after a reload");
    require(seen.loads.back() == one, "the reloaded page: " + seen.loads.back());
    require(host->step_child_webview_history(kChildLabel, 1).has_value(), "step forward");
    wait_load(seen, 5, "after a step forward");
    require(seen.loads.back() == two, "forward on the second page: " + seen.loads.back());
    require(!host->step_child_webview_history(kChildLabel, 2).has_value(), "a history step of 2 is refused");

    // A page's scheme message reaches the navigation handler as WebKit writes the address.
    struct SchemeCase {
        char const* assigned; // a JavaScript expression
        char const* reported;
    };
    SchemeCase const scheme_cases[] = {
        {R"js('mmscheme-card:?d=' + encodeURIComponent('{"source":"nexus","modId":"12","name":"名 a&b"}'))js",
            "mmscheme-card:?d=%7B%22source%22%3A%22nexus%22%2C%22modId%22%3A%2212%22%2C%22name%22%3A%22%E5%90%8D%20a%26b%22%7D"},
        {R"js('mmscheme-card:?d={"name":"名 a\'b<c>"}')js", "mmscheme-card:?d={%22name%22:%22%E5%90%8D%20a'b%3Cc%3E%22}"},
        {R"js('mmscheme-card://?d=x%2By+z')js", "mmscheme-card://?d=x%2By+z"},
        {R"js('MMScheme-Card:?d=x#tail')js", "mmscheme-card:?d=x#tail"},
    };
    for (auto const& scheme_case : scheme_cases) {
        auto before = seen.navigations.size();
        require(host->evaluate_in_child_webview(kChildLabel, fmt::format("location.href = {};", scheme_case.assigned)).has_value(), "evaluate");
        require(wait_until([&] { return seen.navigations.size() > before; }), fmt::format("the navigation to {} is decided", scheme_case.assigned));
        require(seen.navigations.back() == scheme_case.reported,
            fmt::format("{} is reported as {}, not {}", scheme_case.assigned, seen.navigations.back(), scheme_case.reported));
        // The handler judges the sender by the view's address while it decides: still the page that sent it.
        require(seen.decided_on.back() == two, "the view's address during the decision: " + seen.decided_on.back());
    }
    require(probe(*host, seen, "document.title") == "two", "a cancelled navigation leaves the page as it was");

    // A new-window link is reported and refused; no window opens.
    click(scene, static_cast<int>(moved.x) + 250, static_cast<int>(moved.y) + 170);
    require(wait_until([&] { return !seen.new_windows.empty(); }), "a target=_blank link reaches the new-window handler");
    require(seen.new_windows == std::vector<std::string> {"https://example.test/mod?x=1"}, "the new window's address: " + joined(seen.new_windows));
    require(probe(*host, seen, "document.title") == "two", "the page stays after the new window is refused");
    require(toplevels().size() == 1, "no window opened for the link");

    // A page download is stopped at its response, before any byte reaches the
    // disk and before the engine starts a download at all; its address is reported.
    bool engine_download = false;
    auto* context = webkit_web_view_get_context(scene.child_view());
    auto started = g_signal_connect(context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, gpointer data) { *static_cast<bool*>(data) = true; }), &engine_download);
    auto download = site.base_url() + "/download/" + kDownloadName;
    require(host->evaluate_in_child_webview(kChildLabel, fmt::format("location.href = '/download/{}';", kDownloadName)).has_value(), "evaluate");
    require(wait_until([&] { return !seen.downloads.empty(); }), "the download reaches its handler");
    require(probe(*host, seen, "document.title") == "two", "the page stays after its download was stopped");
    g_signal_handler_disconnect(context, started);
    auto written = files_named_like_the_download(home);
    require(written.empty(), fmt::format("no file of the download is on the disk: {}", written.empty() ? "" : written.front().string()));
    require(!engine_download, "the engine never started the download");
    require(seen.downloads == std::vector<std::string> {download}, "the download handler has its address: " + joined(seen.downloads));

    // A cookie the page sets is kept in the view's own context only.
    require(host->evaluate_in_child_webview(kChildLabel, "document.cookie = 'site_login=kept-1; max-age=86400; path=/';").has_value(), "evaluate");
    auto site_address = site.base_url() + "/";
    require(wait_until([&] { return holds(cookies_of(scene.child_view(), site_address), "site_login=kept-1"); }), "the view's context holds the cookie");
    require(!holds(cookies_of(scene.main_view, site_address), "site_login=kept-1"), "the main view's context does not hold the cookie");

    // A page that cannot be reached (nothing listens at a closed port) shows
    // korvel's own page naming the address, with a 重试 that a click of the
    // user's loads again.
    int closed = 0;
    {
        test::MockHttpServer gone;
        closed = gone.port();
    }
    auto unreachable = fmt::format("http://127.0.0.1:{}/gone?a=1&b=2", closed);
    auto loads_before = seen.loads.size();
    require(host->navigate_child_webview(kChildLabel, unreachable).has_value(), "navigate to a closed port");
    wait_load(seen, loads_before + 1, "of the unreachable page");
    require(seen.loads.back() == unreachable && host->child_webview_url(kChildLabel) == unreachable,
        "the unreachable page keeps its address: " + joined(seen.loads));
    auto* failed_view = scene.child_view();
    wait_page_value(failed_view, "document.title", "无法打开此网页", "the error page is korvel's own");
    require(page_value(failed_view, "document.getElementById('address').textContent") == unreachable, "the error page names the address");
    require(page_value(failed_view, "document.getElementById('address').innerHTML") == fmt::format("http://127.0.0.1:{}/gone?a=1&amp;b=2", closed),
        "the address is written escaped");
    require(page_value(failed_view, "document.getElementById('retry').textContent") == "重试", "the error page offers 重试");
    auto centre = page_value(failed_view, "(function(){var r=document.getElementById('retry').getBoundingClientRect();"
                                          "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()");
    require(centre.has_value(), "the 重试 button has a place");
    auto comma = centre->find(',');
    int retry_x = std::stoi(centre->substr(0, comma));
    int retry_y = std::stoi(centre->substr(comma + 1));
    auto navigations_before = seen.navigations.size();
    click(scene, static_cast<int>(moved.x) + retry_x, static_cast<int>(moved.y) + retry_y);
    require(wait_until([&] { return seen.navigations.size() > navigations_before && seen.navigations.back() == unreachable; }),
        "a click on 重试 loads the address again: " + joined(seen.navigations));
    wait_load(seen, loads_before + 2, "of the unreachable page again");
    require(seen.loads.back() == unreachable, "the retried page is the address again: " + seen.loads.back());
    wait_page_value(scene.child_view(), "document.title", "无法打开此网页", "the retried page is the error page again");

    require(host->close_webview(kChildLabel).has_value(), "close_webview");
    require(!host->has_child_webview(kChildLabel) && !host->child_webview_url(kChildLabel) && scene.child_view() == nullptr, "the closed view is gone");
    auto gone = host->navigate_child_webview(kChildLabel, one);
    require(!gone && gone.error() == "找不到 webview：browse-webview", "a closed view answers as none: " + error_of(gone));
    require(!host->close_webview(kChildLabel).has_value(), "a closed view closes no more");

    browse_handlers_phase(*host, home);
}

void second_run(std::filesystem::path const& home, std::filesystem::path const& endpoints)
{
    test::MockHttpServer site;
    serve_site(site);
    {
        // The proxy for the child views is this run's mock site.
        std::ofstream out(endpoints);
        out << fmt::format(R"({{ "nexusApi": "https://127.0.0.1:1", "browseProxy": "{}" }})", site.base_url()) << "\n";
    }
    Run run(home);
    run.machine.environment().set("KORVEL_ENDPOINTS", endpoints.string());
    auto& seen = run.seen;
    auto host = open_window(run);
    auto scene = Scene::find();

    // Built hidden and far away, as the prewarmed view is; shown where it belongs.
    auto check = site.base_url() + "/cookie-check";
    auto created = host->create_child_webview(child_config(seen, check, {-8000, -8000, 800, 600}, false));
    require(created.has_value(), "create_child_webview: " + error_of(created));
    wait_load(seen, 1, "of the hidden view");
    require(!gtk_widget_get_visible(GTK_WIDGET(scene.child_view())), "the view was built hidden");

    // The cookie of the first run came back with the restart, through the proxy.
    auto requests = site.requests();
    auto asked = std::ranges::find_if(requests, [](auto const& request) { return request.path.ends_with("/cookie-check"); });
    require(asked != requests.end(), "the mock saw the page's request");
    require(asked->path == check, "the request came through the proxy, naming the whole address: " + asked->path);
    require(asked->header("Cookie").find("site_login=kept-1") != std::string::npos, "the cookie is sent after the restart: " + asked->header("Cookie"));
    require(holds(cookies_of(scene.child_view(), site.base_url() + "/"), "site_login=kept-1"), "the view's context holds the cookie after the restart");
    require(!holds(cookies_of(scene.main_view, site.base_url() + "/"), "site_login=kept-1"), "the main view's context does not");

    shell::ChildViewBounds bounds {50, 40, 300, 200};
    require(host->set_child_webview_position(kChildLabel, bounds.x, bounds.y).has_value(), "set_child_webview_position");
    require(host->set_child_webview_size(kChildLabel, bounds.width, bounds.height).has_value(), "set_child_webview_size");
    require(host->show_child_webview(kChildLabel).has_value(), "show_child_webview");
    require(wait_drawn_at(scene, bounds), "the view built hidden is drawn at 50,40 300x200 once shown");

    // Nothing listens at 127.0.0.2 (the mock is bound to 127.0.0.1 only); the proxy answers for it.
    auto away = fmt::format("http://127.0.0.2:{}/proxied", site.port());
    require(host->navigate_child_webview(kChildLabel, away).has_value(), "navigate_child_webview");
    wait_load(seen, 2, "through the proxy");
    require(seen.loads.back() == away, "the proxied page's address: " + seen.loads.back());
    require(probe(*host, seen, "document.title") == "proxied", "the proxy served the page");

    // Work posted from elsewhere that finds its host gone ends quietly.
    bool ran = false;
    host->post([&ran] { ran = true; });
    host.reset();
    bool later = false;
    g_idle_add_full(
        G_PRIORITY_LOW, [](gpointer data) -> gboolean { *static_cast<bool*>(data) = true; return G_SOURCE_REMOVE; }, &later, nullptr);
    require(wait_until([&] { return later; }), "the main loop runs on");
    require(!ran, "a task posted to a host that has gone is dropped");
}

int run_phase(std::string const& phase, std::filesystem::path const& home, std::filesystem::path const& other)
{
    int argc = 1;
    char name[] = "browse_view_driver";
    char* args[] = {name, nullptr};
    char** argv = args;
    if (!shell::start_window_toolkit(argc, argv)) {
        fmt::print(stderr, "browse_view_driver: no display\n");
        return 2;
    }
    try {
        if (phase == "first")
            first_run(home, other);
        else
            second_run(home, other);
    } catch (Failed const& failure) {
        fmt::print(stderr, "browse_view_driver: {} run failed: {}\n", phase, failure.what());
        return 1;
    }
    fmt::print("browse_view_driver: {} run passed\n", phase);
    return 0;
}

// Each run is a process of its own over one home, so the second sees only
// what the first left on the disk.
int run_both(std::filesystem::path const& self, std::filesystem::path const& screenshots)
{
    test::TempTree work;
    auto home = work.path("home");
    std::filesystem::create_directories(home / "main-data");
    std::vector<std::pair<std::string, std::string>> environment {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
        {"NO_AT_BRIDGE", "1"},
        {"WEBVIEW2_USER_DATA_FOLDER", (home / "main-data").string()},
        {"KORVEL_ENDPOINTS", work.write("closed-endpoints.json", R"({ "nexusApi": "https://127.0.0.1:1" })").string()},
    };
    for (auto const& [phase, other] : {std::pair {std::string("first"), screenshots}, std::pair {std::string("again"), work.path("endpoints.json")}}) {
        platform::ProcessRequest request;
        request.program = self.string();
        request.args = {"--phase", phase, home.string(), other.string()};
        request.time_limit = 300s;
        request.extra_env = environment;
        auto outcome = platform::run_process(request);
        if (!outcome) {
            fmt::print(stderr, "browse_view_driver: cannot start the {} run: {}\n", phase, outcome.error());
            return 1;
        }
        std::fwrite(outcome->stdout_bytes.data(), 1, outcome->stdout_bytes.size(), stdout);
        std::fwrite(outcome->stderr_bytes.data(), 1, outcome->stderr_bytes.size(), stderr);
        if (!outcome->succeeded()) {
            fmt::print(stderr, "browse_view_driver: the {} run ended with {}{}\n", phase, outcome->exit_code.value_or(-1),
                outcome->timed_out ? " (timed out)" : "");
            return 1;
        }
    }
    auto browse_data = home / "browse-webview-data";
    if (!std::filesystem::is_directory(browse_data) || !std::filesystem::exists(browse_data / "cookies.sqlite")) {
        fmt::print(stderr, "browse_view_driver: the view's data is not in {}\n", browse_data.string());
        return 1;
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--phase")
        return run_phase(args[1], args[2], args[3]);
    if (args.size() != 1) {
        fmt::print(stderr, "usage: browse_view_driver <folder for the screenshot>\n");
        return 2;
    }
    return run_both(std::filesystem::canonical("/proc/self/exe"), args[0]);
}
