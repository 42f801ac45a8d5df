// The browsing view's page scripts on the mod sites, in a real GtkHost window
// under Xvfb. The sites have their own host names (www.nexusmods.test,
// thunderstore.test, steamcommunity.test, translate.test): the endpoints file
// that KORVEL_ENDPOINTS names points the sites at them and its `browseProxy`
// at one mock on 127.0.0.1, which serves all four from small hand-made pages.
// The view is built as the browse commands build it, with the browse area's
// own scripts and handlers; the handlers start the card flow for real (its
// catalogue fails at once, so every request comes back in
// `browse-card-error`) and a recording fake where a Workshop download would
// start.
//
//   browse_sites_driver <folder for the screenshot>
//
// One window, one run: Nexus Mods cards get their buttons (small ones none),
// a click sends the card's request and the view stays; Thunderstore packages
// get theirs; a Workshop item page gets its panel and a Workshop list its
// card buttons, whose clicks start the download; the login beacon reports
// once on Nexus Mods and never on Thunderstore; messages and an nxm link from
// the wrong site are dropped. Then hostile pages: downloads a script or a
// frame starts are held for the user, nxm links from a frame or a redirect
// are dropped (a person's click on one inside a cross-origin frame is stopped,
// one on a link in a frame's closed shadow root not taken, the same click in
// the top document taken), a script's click on korvel's button does nothing, print and
// dialog loops never hold the window, a local file never opens, and the
// user's own click on a download link still downloads. Last,
// a view whose endpoints file is the packaged one (beside the program) is
// built: its `browseProxy` is ignored, so the proxy's pages are out of reach.
// Every wait is for an event, a log line or the page's state, bounded generously.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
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
#include "browse/view_handlers.h"
#include "net/endpoints.h"
#include "shell/browse_view.h"
#include "shell/host/gtk_child_views.h"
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

constexpr char kNexusList[] = "http://www.nexusmods.test/games/skyrim/mods";
constexpr char kThunderstoreList[] = "http://thunderstore.test/c/valheim/";
constexpr char kWorkshopItem[] = "http://steamcommunity.test/sharedfiles/filedetails/?id=123456789";
constexpr char kLongDescription[] = "A hand-made card of the driver's Nexus listing, with a description long enough to be sent as it is.";
constexpr char kFetchedDescription[] = "The description of the second mod's own page, fetched from within the listing.";
constexpr char kTsDescription[] = "A Thunderstore package card of the driver, whose description is long enough to be its own.";

// The hand-made pages of the four sites, by host and path.
std::optional<std::string> site_page(std::string const& host, std::string const& path)
{
    if (host == "www.nexusmods.test" && path == "/games/skyrim/mods") {
        return fmt::format(R"html(<!doctype html><html><head><title>Skyrim mods</title><style>
body {{ margin: 0; font: 14px sans-serif; background: #1d1d21; color: #eee; }}
header {{ height: 36px; display: flex; align-items: center; padding: 0 12px; }}
header a {{ color: #fb3; }}
.grid {{ display: flex; flex-wrap: wrap; align-items: flex-start; gap: 12px; padding: 12px; }}
.mod-tile {{ width: 270px; background: #2a2a30; border-radius: 8px; overflow: hidden; }}
.mod-tile img {{ display: block; width: 270px; height: 110px; background: #445; }}
.mod-tile p {{ margin: 6px 12px; }}
.mod-tile.small {{ width: 100px; height: 80px; }}
</style></head><body>
<header><a href="/users/login">Log in</a></header>
<div class="grid">
<div class="mod-tile"><a href="/games/skyrim/mods/1234"><img src="/images/one.png" width="270" height="110" alt=""></a>
<h3>Probe Mod One</h3><p>{0}</p><a href="/games/skyrim/mods/1234?tab=files">Files</a></div>
<div class="mod-tile"><a href="/games/skyrim/mods/1235"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="270" height="110" alt=""></a>
<h3>Probe Mod Two</h3><p>Short own words here.</p></div>
<div class="mod-tile"><a href="/games/skyrim/mods/1236"><img src="/images/three.png" width="270" height="110" alt=""></a>
<h3>Probe Mod Three</h3><p>{0}</p></div>
<div class="mod-tile small"><a href="/games/skyrim/mods/1237">Tiny</a></div>
</div></body></html>)html",
            kLongDescription);
    }
    if (host == "www.nexusmods.test" && path == "/skyrim/mods/1235") {
        return fmt::format(R"html(<!doctype html><html><head><title>Probe Mod Two</title>
<meta property="og:description" content="The open-source mod manager">
<meta property="og:image" content="http://www.nexusmods.test/images/two.png"></head>
<body><div id="mod_description_container"><p>{}</p></div></div></body></html>)html",
            kFetchedDescription);
    }
    if (host == "thunderstore.test" && path == "/c/valheim/") {
        return fmt::format(R"html(<!doctype html><html><head><title>Valheim packages</title><style>
body {{ margin: 0; font: 14px sans-serif; }} .list {{ display: flex; gap: 12px; padding: 12px; }}
.card {{ width: 260px; border: 1px solid #ccc; }} .card img {{ display: block; width: 256px; height: 128px; background: #9ab; }}
</style></head><body><div class="list">
<div class="card"><a href="/c/valheim/p/Owner/Name/"><img src="/thumbs/name.png" width="256" height="128" alt=""></a><h4>Name</h4><p>{0}</p></div>
<div class="card"><a href="/package/Other/Thing/"><img src="/thumbs/thing.png" width="256" height="128" alt=""></a><h4>Thing</h4><p>{0}</p></div>
</div></body></html>)html",
            kTsDescription);
    }
    if (host == "steamcommunity.test" && path == "/sharedfiles/filedetails/") {
        return R"html(<!doctype html><html><head><title>Steam Workshop::Fixture Item</title></head>
<body style="margin: 0; background: #1b2838; color: #ddd; font: 14px sans-serif;">
<div class="breadcrumbs"><a href="http://steamcommunity.test/app/294100/workshop/">Game</a> &gt;
<a href="http://steamcommunity.test/workshop/browse/?appid=294100">Workshop</a></div>
<div class="workshopItemTitle" style="font-size: 26px">Fixture Item</div>
<a id="SubscribeItemBtn" href="#" onclick="SubscribeItem('123456789', '294100'); return false;">Subscribe</a>
</body></html>)html";
    }
    if (host == "steamcommunity.test" && path == "/workshop/browse/") {
        return R"html(<!doctype html><html><head><title>Steam Workshop::Browse</title><style>
body { margin: 0; font: 14px sans-serif; } .items { display: flex; gap: 12px; padding: 12px; }
.workshopItem { width: 200px; border: 1px solid #678; } .workshopItem img { display: block; width: 196px; height: 110px; }
</style></head><body><div class="items">
<div class="workshopItem"><a href="http://steamcommunity.test/sharedfiles/filedetails/?id=3001&searchtext="><img src="/img/a.png" alt="First listed"></a>
<div class="workshopItemTitle">First listed</div></div>
<div class="workshopItem"><a href="http://steamcommunity.test/sharedfiles/filedetails/?id=3002"><img src="/img/b.png" alt="Second listed"></a>
<div class="workshopItemTitle">Second listed</div></div>
</div></body></html>)html";
    }
    // The hostile pages: each tries to act for the user without a click.
    if (host == "www.nexusmods.test" && path == "/hostile/script-zip")
        return R"html(<!doctype html><title>script zip</title><script>location.href = 'http://cdn.test/files/script.zip';</script>)html";
    if (host == "www.nexusmods.test" && path == "/hostile/frames") {
        // An advertising frame on a mod page starts its own download, and three more frames follow.
        return R"html(<!doctype html><html><head><title>Fixture Mod - Mods</title>
<meta property="og:image" content="http://www.nexusmods.test/images/page.png"></head><body><h1>Fixture Mod</h1>
<div class="mod_description">The page's own long description, which a frame's download must never carry.</div>
<iframe style="display:none" src="http://ads.test/ad"></iframe>
<iframe style="display:none" src="http://cdn.test/files/second.zip"></iframe>
<iframe style="display:none" src="http://cdn.test/files/third.zip"></iframe>
<iframe style="display:none" src="http://cdn.test/files/fourth.zip"></iframe>
</body></html>)html";
    }
    if (host == "ads.test" && path == "/ad")
        return R"html(<!doctype html><title>ad</title><script>location.href = 'http://cdn.test/files/ad.zip';</script>)html";
    if (host == "www.nexusmods.test" && path == "/hostile/links") {
        return R"html(<!doctype html><html><head><title>Links</title><style>
a { display: block; width: 300px; height: 60px; margin: 12px; background: #345; color: #fff; }</style>
<script>window.addEventListener('message', function (event) {
  if (event.data === 'nxm-frame') window.__adReady = true;
  if (event.data === 'nxm-shadow') window.__shadowReady = true;
});</script>
</head><body>
<a id="user-zip" href="http://cdn.test/files/user.zip">Download</a>
<a id="nxm-302" href="/hostile/nxm-302">Download with the manager</a>
<a id="user-redirect" href="/hostile/to-zip">Download through the mirror</a>
<a id="nxm-top" href="nxm://skyrim/mods/1234/files/9?key=top&amp;expires=4102444800">Download with the manager</a>
<iframe id="ad-frame" src="http://ads.test/nxm-frame" style="display: block; width: 300px; height: 60px; border: 0"></iframe>
<iframe id="shadow-frame" src="http://ads.test/nxm-shadow" style="display: block; width: 300px; height: 60px; border: 0"></iframe>
<iframe src="nxm://skyrim/mods/1234/files/7?key=frame&amp;expires=4102444800"></iframe>
</body></html>)html";
    }
    if (host == "ads.test" && path == "/nxm-frame") {
        // A cross-origin frame whose whole area is an nxm link.
        return R"html(<!doctype html><title>ad</title><body style="margin: 0">
<a href="nxm://skyrim/mods/1234/files/10?key=ad&amp;expires=4102444800" style="position: fixed; inset: 0; display: block; background: #a33"></a>
<script>parent.postMessage('nxm-frame', '*');</script></body>)html";
    }
    if (host == "ads.test" && path == "/nxm-shadow") {
        // A cross-origin frame whose whole area is an nxm link inside a closed shadow root.
        return R"html(<!doctype html><title>ad</title><body style="margin: 0"><div id="host"></div>
<script>var root = document.getElementById('host').attachShadow({ mode: 'closed' });
root.innerHTML = '<a href="nxm://skyrim/mods/1234/files/11?key=shadow&amp;expires=4102444800"'
  + ' style="position: fixed; inset: 0; display: block; background: #3a3"></a>';
parent.postMessage('nxm-shadow', '*');</script></body>)html";
    }
    if (host == "www.nexusmods.test" && path == "/hostile/print")
        return R"html(<!doctype html><title>print</title><script>window.__prints = 0;
setInterval(function () { window.__prints += 1; window.print(); }, 50);</script>)html";
    if (host == "www.nexusmods.test" && path == "/hostile/alert")
        return R"html(<!doctype html><title>alert</title><script>window.__alerts = 0;
setInterval(function () { alert('Your files are locked'); confirm('Leave?'); window.__alerts += 1; }, 50);
window.onbeforeunload = function () { return 'stay'; };</script>)html";
    if (host == "www.nexusmods.test" && path == "/hostile/file")
        return R"html(<!doctype html><title>file</title><script>location.href = 'file:///etc/passwd';</script>)html";
    if (host == "cdn.test" && path.starts_with("/files/"))
        return std::string(4096, 'z');
    if (host == "translate.test" && path == "/translate_a/element.js") {
        // The widget's interface as the bootstrap uses it: a language selector, then the callback.
        return R"js((function () {
  function TranslateElement(options, mountId) {
    var select = document.createElement('select');
    select.className = 'goog-te-combo';
    ['', options.includedLanguages].forEach(function (language) {
      var option = document.createElement('option');
      option.value = language;
      select.appendChild(option);
    });
    document.getElementById(mountId).appendChild(select);
  }
  TranslateElement.InlineLayout = { HORIZONTAL: 1 };
  window.google = { translate: { TranslateElement: TranslateElement } };
  window[new URL(document.currentScript.src).searchParams.get('cb')]();
})();)js";
    }
    return std::nullopt;
}

// The proxy: a request names the whole address ("http://host/path").
void serve_sites(test::MockHttpServer& proxy)
{
    proxy.on("GET", ".*", [](httplib::Request const& request, httplib::Response& response) {
        std::string const& target = request.path;
        std::string host;
        std::string path;
        if (target.starts_with("http://")) {
            auto slash = target.find('/', 7);
            host = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
            path = slash == std::string::npos ? "/" : target.substr(slash);
        }
        if (path == "/proxied") {
            response.set_content("<!doctype html><title>proxied</title>", "text/html");
            return;
        }
        if (path == "/hostile/to-zip") {
            response.set_redirect("http://cdn.test/files/mirrored.zip", 302);
            return;
        }
        if (path == "/hostile/nxm-302") {
            response.set_redirect("nxm://skyrim/mods/1234/files/8?key=redirect&expires=4102444800", 302);
            return;
        }
        auto page = site_page(host, path);
        if (!page) {
            response.status = 404;
            return;
        }
        auto type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".zip") ? "application/zip"
                                                                                       : "text/html";
        response.set_content(*page, type);
    });
}

bool proxy_saw(test::MockHttpServer const& proxy, std::string const& address)
{
    auto requests = proxy.requests();
    return std::ranges::any_of(requests, [&](auto const& request) { return request.path == address; });
}

// The host as the browse commands see it, passing every call on to GtkHost;
// it keeps the view's key from the scripts the view is built with.
class KeyTap final : public shell::Host {
public:
    explicit KeyTap(shell::GtkHost& host)
        : m_host(host)
    {
    }
    std::string key;

    void emit_json_text(std::string const& name, std::string payload_json) override { m_host.emit_json_text(name, std::move(payload_json)); }
    void set_command_port(CommandPort& port) override { m_host.set_command_port(port); }
    void set_page_event_handler(PageEventHandler handler) override { m_host.set_page_event_handler(std::move(handler)); }
    void set_close_request_handler(shell::CloseRequestHandler handler) override { m_host.set_close_request_handler(std::move(handler)); }
    void set_new_window_handler(shell::NewWindowHandler handler) override { m_host.set_new_window_handler(std::move(handler)); }
    void set_page_load_handler(shell::PageLoadHandler handler) override { m_host.set_page_load_handler(std::move(handler)); }
    void set_file_drop_handler(shell::FileDropHandler handler) override { m_host.set_file_drop_handler(std::move(handler)); }
    Result<void> build_window(shell::WindowConfig const& config) override { return m_host.build_window(config); }
    bool has_webview_window(std::string_view label) const override { return m_host.has_webview_window(label); }
    bool has_bare_window(std::string_view label) const override { return m_host.has_bare_window(label); }
    bool has_child_webview(std::string_view label) const override { return m_host.has_child_webview(label); }
    Result<void> show_window(std::string_view label) override { return m_host.show_window(label); }
    Result<void> hide_window(std::string_view label) override { return m_host.hide_window(label); }
    Result<void> minimize_window(std::string_view label) override { return m_host.minimize_window(label); }
    Result<void> unminimize_window(std::string_view label) override { return m_host.unminimize_window(label); }
    Result<void> maximize_window(std::string_view label) override { return m_host.maximize_window(label); }
    Result<void> focus_window(std::string_view label) override { return m_host.focus_window(label); }
    Result<void> set_window_size(std::string_view label, shell::PixelSize size) override { return m_host.set_window_size(label, size); }
    Result<shell::PixelSize> window_inner_size(std::string_view label) const override { return m_host.window_inner_size(label); }
    Result<bool> window_is_visible(std::string_view label) const override { return m_host.window_is_visible(label); }
    Result<bool> window_is_minimized(std::string_view label) const override { return m_host.window_is_minimized(label); }
    Result<bool> window_is_maximized(std::string_view label) const override { return m_host.window_is_maximized(label); }
    Result<void> hide_webview(std::string_view label) override { return m_host.hide_webview(label); }
    Result<void> close_webview(std::string_view label) override { return m_host.close_webview(label); }
    Result<void> create_child_webview(shell::ChildViewConfig config) override
    {
        auto const& script = config.document_start_scripts.at(0);
        auto at = script.find(R"("key":")");
        key = at == std::string::npos ? std::string() : script.substr(at + 7, 48);
        return m_host.create_child_webview(std::move(config));
    }
    Result<void> set_child_webview_position(std::string_view label, double x, double y) override
    {
        return m_host.set_child_webview_position(label, x, y);
    }
    Result<void> set_child_webview_size(std::string_view label, double width, double height) override
    {
        return m_host.set_child_webview_size(label, width, height);
    }
    Result<void> show_child_webview(std::string_view label) override { return m_host.show_child_webview(label); }
    Result<void> navigate_child_webview(std::string_view label, std::string const& url) override
    {
        return m_host.navigate_child_webview(label, url);
    }
    Result<void> evaluate_in_child_webview(std::string_view label, std::string const& script) override
    {
        return m_host.evaluate_in_child_webview(label, script);
    }
    Result<void> step_child_webview_history(std::string_view label, int step) override
    {
        return m_host.step_child_webview_history(label, step);
    }
    Result<void> reload_child_webview(std::string_view label) override { return m_host.reload_child_webview(label); }
    std::optional<std::string> child_webview_url(std::string_view label) const override { return m_host.child_webview_url(label); }
    Result<void> create_tray(shell::TrayConfig config) override { return m_host.create_tray(std::move(config)); }
    bool tray_visible() const override { return m_host.tray_visible(); }
    void show_error_dialog(std::string const& title, std::string const& text) override { m_host.show_error_dialog(title, text); }
    void post(std::function<void()> task) override { m_host.post(std::move(task)); }
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override { m_host.post_delayed(delay, std::move(task)); }
    int run() override { return m_host.run(); }
    void exit(int code) override { m_host.exit(code); }

private:
    shell::GtkHost& m_host;
};

WebKitWebView* view_named(GtkWidget* window, std::string const& name)
{
    auto* widget = find_widget(window, [&](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget) && gtk_widget_get_name(widget) == name; });
    return widget ? WEBKIT_WEB_VIEW(widget) : nullptr;
}

GtkWidget* shown_window()
{
    GtkWidget* shown = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* it = list; it; it = it->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(it->data)))
            shown = GTK_WIDGET(it->data);
    }
    g_list_free(list);
    return shown;
}

constexpr shell::ChildViewBounds kBounds {20, 20, 960, 660};

// A click at the middle of the element `selector` of the view's page.
void click_element(GtkWidget* window, WebKitWebView* view, std::string const& selector)
{
    auto where = page_value(view, fmt::format("(function () {{ var box = document.querySelector({}).getBoundingClientRect();"
                                              " return Math.round(box.left + box.width / 2) + ',' + Math.round(box.top + box.height / 2); }})()",
                                      json::write_compact(selector)));
    require(where.has_value(), "the page has " + selector);
    auto comma = where->find(',');
    int x = std::stoi(where->substr(0, comma));
    int y = std::stoi(where->substr(comma + 1));
    click_at(window, static_cast<int>(kBounds.x) + x, static_cast<int>(kBounds.y) + y);
}

// The window's client area as drawn on the screen.
GdkPixbuf* grab(GtkWidget* window)
{
    auto* gdk_window = gtk_widget_get_window(window);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
}

using Colour = std::array<int, 3>;

// The colour the screen shows at a place of the window.
Colour drawn_at(GtkWidget* window, int x, int y)
{
    auto* image = grab(window);
    auto const* at = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    Colour colour {at[0], at[1], at[2]};
    g_object_unref(image);
    return colour;
}

void save_screenshot(GtkWidget* window, std::filesystem::path const& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto* image = grab(window);
    auto file = (folder / "browse-sites.png").string();
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    require(saved, fmt::format("the screenshot {} is saved: {}", file, error ? error->message : ""));
    fmt::print("browse_sites_driver: screenshot {}\n", file);
}

std::string endpoints_text(std::string const& proxy)
{
    return fmt::format(R"({{ "nexusWeb": "http://www.nexusmods.test", "thunderstore": "http://thunderstore.test",
  "steamCommunity": "http://steamcommunity.test", "googleTranslate": "http://translate.test",
  "nexusApi": "https://127.0.0.1:1", "nexusGraphql": "https://127.0.0.1:1", "steamApi": "https://127.0.0.1:1",
  "browseProxy": "{}" }})",
        proxy);
}

// What the handlers behind the view announced and started.
struct Recorded {
    test::RecordingEventSink sink;
    std::atomic<int> catalog_reads {0};
    std::mutex mutex;
    std::vector<model::WorkshopDownloadRequest> workshop;

    std::vector<test::RecordingEventSink::Event> named(std::string const& name) const
    {
        std::vector<test::RecordingEventSink::Event> found;
        for (auto& event : sink.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }
    std::size_t workshop_count()
    {
        std::lock_guard lock(mutex);
        return workshop.size();
    }
};

// The request a `browse-card-error` carries, as JSON text.
std::string request_of(test::RecordingEventSink::Event const& event)
{
    auto value = json::parse(event.payload_json);
    require(value.has_value() && value->contains("request"), "a card error with its request: " + event.payload_json);
    return json::write_compact((*value)["request"]);
}

std::string card_request(std::string const& source, std::string const& domain, std::string const& mod, std::string const& name,
    std::string const& description, std::string const& image, std::string const& page)
{
    nlohmann::json request; // its members sorted, as the parsed one has them
    request["source"] = source;
    request["domain"] = domain;
    request["modId"] = mod;
    request["fileId"] = nullptr;
    request["name"] = name;
    request["description"] = description;
    request["imageUrl"] = image;
    request["pageUrl"] = page;
    return json::write_compact(request);
}

// Waits for the next card error after `seen` of them and answers its request.
std::string next_card_request(Recorded& recorded, std::size_t seen, std::string const& what)
{
    require(wait_until([&] { return recorded.named(browse::kBrowseCardErrorEvent).size() > seen; }), what + " reaches the card flow");
    return request_of(recorded.named(browse::kBrowseCardErrorEvent).at(seen));
}

std::size_t toplevel_count()
{
    GList* list = gtk_window_list_toplevels();
    std::size_t count = 0;
    for (GList* it = list; it; it = it->next)
        count += gtk_widget_get_visible(GTK_WIDGET(it->data)) ? 1 : 0;
    g_list_free(list);
    return count;
}

bool file_anywhere_below(std::filesystem::path const& root, std::string const& name)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().find(name) != std::string::npos)
            return true;
    }
    return false;
}

// Pages that try to act for the user: downloads they start by themselves wait
// as held rows, nxm links from a frame (even on a person's click) or a redirect are dropped, a script's
// click on korvel's button does nothing, dialogs and printing never hold the
// window, a local file never opens. The user's own click still downloads.
void hostile_pages(GtkWidget* window, WebKitWebView* view, shell::GtkHost& host, Recorded& recorded, test::LogCapture& logs,
    std::filesystem::path const& home, test::MockHttpServer const& proxy)
{
    auto held = [&recorded] { return recorded.named(browse::kBrowseDownloadHeldEvent); };
    auto clicked = [&recorded] { return recorded.named(browse::kBrowseDownloadClickedEvent); };
    auto loaded = [&recorded](std::string const& url) {
        auto events = recorded.named(browse::kBrowseNavigatedEvent);
        return std::ranges::any_of(events, [&](auto const& event) { return event.payload_json == json::write_compact(url); });
    };
    auto open = [&](std::string const& url) {
        require(host.navigate_child_webview(shell::kBrowseViewLabel, url).has_value(), "navigate " + url);
    };

    // A script's navigation to a ZIP waits for the user.
    open("http://www.nexusmods.test/hostile/script-zip");
    require(wait_until([&] { return held().size() == 1; }), "the script's download is held: " + logs.text());
    require(held()[0].payload_json == R"({"url":"http://cdn.test/files/script.zip","fileName":"script.zip","size":4096,"host":"cdn.test","pageUrl":"http://www.nexusmods.test/hostile/script-zip","fromFrame":false})",
        "the held script download: " + held()[0].payload_json);

    // A hidden advertising frame and three more frames: four held rows, each
    // named from its own file, none with the page's name, text or picture.
    open("http://www.nexusmods.test/hostile/frames");
    require(wait_until([&] { return held().size() == 5; }), fmt::format("four frame downloads are held, {} so far", held().size()));
    std::vector<std::string> names;
    for (std::size_t i = 1; i < 5; ++i) {
        auto value = json::parse(held()[i].payload_json).value();
        require(value["fromFrame"] == true && value["host"] == "cdn.test", "a frame's held download: " + held()[i].payload_json);
        require(held()[i].payload_json.find("Fixture Mod") == std::string::npos, "no page text on a frame's download");
        names.push_back(value["fileName"].get<std::string>());
    }
    std::ranges::sort(names);
    require(names == std::vector<std::string> {"ad.zip", "fourth.zip", "second.zip", "third.zip"}, fmt::format("the frames' files: {}", fmt::join(names, ",")));

    // nxm links from a frame and through a redirect after a click are dropped;
    // the user's own click on a download link downloads, with the page's report.
    auto links = std::string("http://www.nexusmods.test/hostile/links");
    open(links);
    require(wait_until([&] { return loaded(links); }), "the links page loads");
    require(wait_until([&] { return logs.contains("korvel_lib::browse", "nxm link dropped: the user's own click did not start it"); }),
        "the frame's nxm link is dropped: " + logs.text());
    // WebKit itself does not follow a redirect to an nxm link; whatever it
    // hands over is dropped. The user's click below comes after it in order.
    // A link taken would come back as a card error (the driver has no catalogue).
    auto errors_before_redirect = recorded.named(browse::kBrowseCardErrorEvent).size();
    // A person's click on an nxm link inside a cross-origin frame is stopped
    // before it navigates (first, while the frame is surely shown); the same
    // click on the top document's link, last, is taken.
    wait_page_value(view, "String(window.__adReady === true)", "true", "the advertising frame's page");
    click_element(window, view, "#ad-frame");
    require(wait_until([&] { return logs.contains("korvel_lib::desktop_shell", "an nxm link in a frame was stopped: a frame speaks for no site (http://ads.test/nxm-frame)"); }),
        "a click on the frame's nxm link is stopped: " + logs.text());
    // The frame's own guard cannot see a link inside a closed shadow root; the
    // top document did not see it clicked either, so the link is not taken.
    wait_page_value(view, "String(window.__shadowReady === true)", "true", "the hidden link's frame");
    click_element(window, view, "#shadow-frame");
    auto shadow_dropped = [&] { return logs.contains("korvel_lib::desktop_shell",
                                    "an nxm link the top document did not see clicked is not the user's: a frame or a hidden link "
                                    "speaks for no site (nxm://skyrim/mods/1234/files/11)"); };
    require(wait_until([&] { return shadow_dropped() || recorded.named(browse::kBrowseCardErrorEvent).size() > errors_before_redirect; }),
        "the click on the hidden link in a frame is decided: " + logs.text());
    require(recorded.named(browse::kBrowseCardErrorEvent).size() == errors_before_redirect,
        "a click on an nxm link in a closed shadow root of a frame is not taken: " + logs.text());
    require(shadow_dropped(), "the hidden link is dropped with the warning: " + logs.text());
    click_element(window, view, "#nxm-302");
    require(wait_until([&] { return proxy_saw(proxy, "http://www.nexusmods.test/hostile/nxm-302"); }), "the redirecting link is followed");
    if (page_value(view, "location.href") != links) {
        open(links);
        require(wait_until([&] { return page_value(view, "String(!!document.getElementById('user-zip'))") == "true"; }), "the links page is back");
    }
    click_element(window, view, "#user-zip");
    require(wait_until([&] { return clicked().size() == 1; }), "the user's click on a download link is announced for download: " + logs.text());
    auto announced = json::parse(clicked()[0].payload_json).value();
    require(announced["url"] == "http://cdn.test/files/user.zip" && announced["pageUrl"] == links, "the user's download: " + clicked()[0].payload_json);
    require(held().size() == 5, "the user's download is not held");
    // A click on a link whose address redirects to the file is the user's too.
    click_element(window, view, "#user-redirect");
    require(wait_until([&] { return clicked().size() == 2 || held().size() == 6; }), "the redirected download is decided");
    require(clicked().size() == 2, "the redirected download of a click is the user's: " + (held().size() == 6 ? held()[5].payload_json : std::string()));
    require(recorded.named(browse::kBrowseCardErrorEvent).size() == errors_before_redirect, "no nxm link of a frame or a redirect was taken");
    click_element(window, view, "#nxm-top");
    require(wait_until([&] { return recorded.named(browse::kBrowseCardErrorEvent).size() == errors_before_redirect + 1; }),
        "a click on the top document's nxm link is taken: " + logs.text());
    require(!file_anywhere_below(home, ".zip"), "no page download reached the disk");

    // Printing and dialogs in a loop never hold the window.
    open("http://www.nexusmods.test/hostile/print");
    require(wait_until([&] { return page_value(view, "String(window.__prints >= 3)") == "true"; }), "the print loop runs on, answered at once");
    require(logs.contains("korvel_lib::desktop_shell", "a page asked to print, refused"), "printing is refused: " + logs.text());
    require(toplevel_count() == 1, "no print dialog over the window");
    open("http://www.nexusmods.test/hostile/alert");
    require(wait_until([&] { return page_value(view, "String(window.__alerts >= 3)") == "true"; }), "the alert loop runs on, answered at once");
    require(logs.contains("korvel_lib::desktop_shell", "a page dialog was not shown: Your files are locked"), "the alert is not shown: " + logs.text());
    require(toplevel_count() == 1, "no dialog over the window");
    auto after_alert = std::string(kNexusList);
    open(after_alert);
    require(wait_until([&] { return page_value(view, "location.href") == after_alert; }), "a page that asks to stay is left all the same");

    // A script's click on korvel's own button does nothing; a person's click then sends one request.
    wait_page_value(view, "String(document.querySelectorAll('[data-mm-dl]').length)", "3", "the listing's buttons");
    auto cards_before = recorded.catalog_reads.load();
    require(page_value(view, "(function () { var b = document.querySelector('.mod-tile:nth-of-type(3) [data-mm-dl]'); b.click();"
                             " b.dispatchEvent(new MouseEvent('click', {bubbles: true})); return b.textContent; })()")
            == "⬇ 下载",
        "a script's click leaves the button as it was");
    click_element(window, view, ".mod-tile:nth-of-type(3) [data-mm-dl]");
    require(wait_until([&] { return recorded.catalog_reads.load() > cards_before; }), "a person's click sends the card");
    require(wait_until([&] { return page_value(view, "document.querySelector('.mod-tile:nth-of-type(3) [data-mm-dl]').textContent") == "⬇ 下载"; }),
        "the button comes back");
    require(recorded.catalog_reads.load() == cards_before + 1, "only the person's click sent a card request");

    // A page's navigation to a local file goes nowhere.
    auto file_page = std::string("http://www.nexusmods.test/hostile/file");
    open(file_page);
    require(wait_until([&] { return loaded(file_page); }), "the file page loads");
    require(page_value(view, "document.title + ' ' + location.href") == "file " + file_page, "the view stays on the page");
}

void sites_phase(std::filesystem::path const& home, std::filesystem::path const& screenshots, test::MockHttpServer& proxy)
{
    test::TempTree work;
    auto endpoints = work.write("endpoints.json", endpoints_text(proxy.base_url()));
    test::TestMachine machine(home);
    machine.environment().set("KORVEL_ENDPOINTS", endpoints.string());
    machine.environment().set("WEBVIEW2_USER_DATA_FOLDER", (home / "main-data").string());

    test::PackedFixture main_page {{{"/index.html", "<!doctype html><html><head><title>main</title></head><body style=\"background:#204060\"></body></html>"}}};
    shell::GtkHost host(main_page.table(), machine.machine());
    bool main_loaded = false;
    host.set_page_load_handler([&main_loaded](std::string const& label) { main_loaded = main_loaded || label == "main"; });
    shell::WindowConfig window_config;
    window_config.label = "main";
    window_config.page = "index.html";
    window_config.title = "Browse sites driver";
    window_config.width = 1000;
    window_config.height = 700;
    window_config.visible = true;
    require(host.build_window(window_config).has_value(), "build_window");
    require(wait_until([&] { return main_loaded; }), "the main page loads");
    host.set_page_load_handler({});
    auto* window = shown_window();
    require(window != nullptr, "the main window is shown");

    test::LogCapture logs;
    Recorded recorded;
    browse::BrowseState state;
    browse::BrowseApp app;
    app.events = &recorded.sink;
    app.state = &state;
    app.endpoints = [&machine] { return net::load_endpoints(machine.machine()); };
    // Where a card download would start: the catalogue, which fails at once.
    app.catalog = [&recorded]() -> Result<catalog::CatalogContext> {
        ++recorded.catalog_reads;
        return fail_text("the driver has no catalogue");
    };
    app.fetch_page = [](std::string const&) { return std::optional<downloads::PageMetadata>(); };
    app.after_download_wait = [](std::function<void()>) {};
    app.start_workshop_download = [&recorded](model::WorkshopDownloadRequest const& request) {
        std::lock_guard lock(recorded.mutex);
        recorded.workshop.push_back(request);
    };
    // Last, so that it stops before anything its tasks use goes.
    AsyncRuntime runtime;
    app.runtime = &runtime;
    browse::browse_translate_flag().store(true);

    KeyTap tap(host);
    auto built = shell::build_browse_webview(tap, app, kNexusList, kBounds, true);
    require(built.has_value(), "build_browse_webview: " + error_of(built));
    require(tap.key.size() == 48, "the view's key is known: " + tap.key);
    auto* view = view_named(window, shell::kBrowseViewLabel);
    require(view != nullptr, "the browsing view is in the window");
    auto navigated = [&recorded](std::string const& url) {
        auto events = recorded.named(browse::kBrowseNavigatedEvent);
        return std::ranges::count_if(events, [&](auto const& event) { return event.payload_json == json::write_compact(std::string(url)); });
    };
    auto auth_count = [&recorded] { return recorded.named(browse::kBrowseAuthStateEvent).size(); };

    // Nexus Mods: a button on each card of card size, none on the small one.
    require(wait_until([&] { return navigated(kNexusList) == 1; }), "the listing's load reaches the page-load handler");
    wait_page_value(view, "Array.prototype.map.call(document.querySelectorAll('.mod-tile'), function (card) {"
                          " return card.querySelectorAll('[data-mm-dl]').length; }).join(',')",
        "1,1,1,0", "one button per card of at least 120 x 100");
    require(page_value(view, "Array.prototype.map.call(document.querySelectorAll('[data-mm-dl]'), function (b) { return b.textContent; }).join('|')")
            == "⬇ 下载|⬇ 下载|⬇ 下载",
        "the buttons read ⬇ 下载");
    require(wait_until([&] { return proxy_saw(proxy, "http://translate.test/translate_a/element.js"); }),
        "the translation widget comes from translate.test through the proxy");

    // The login beacon reports once the listing has loaded.
    require(wait_until([&] { return auth_count() == 1; }), "the login beacon reports on www.nexusmods.test");
    auto auth = recorded.named(browse::kBrowseAuthStateEvent).front().payload_json;
    require(auth == fmt::format(R"({{"loggedIn":false,"url":"{}"}})", kNexusList), "the beacon's report: " + auth);
    // The screenshot once the listing is on the screen (its colour at the view's corner) with its first
    // button (neither the card's colour nor the page's at its middle).
    auto button = page_value(view, "(function () { var box = document.querySelector('[data-mm-dl]').getBoundingClientRect();"
                                   " return Math.round(box.left + box.width / 2) + ',' + Math.round(box.top + box.height / 2); })()");
    require(button.has_value(), "the first button has its place");
    int button_x = static_cast<int>(kBounds.x) + std::stoi(button->substr(0, button->find(',')));
    int button_y = static_cast<int>(kBounds.y) + std::stoi(button->substr(button->find(',') + 1));
    require(wait_until([&] {
        Colour const page {0x1d, 0x1d, 0x21};
        auto colour = drawn_at(window, button_x, button_y);
        return drawn_at(window, static_cast<int>(kBounds.x) + 4, static_cast<int>(kBounds.y) + 4) == page
            && colour != Colour {0x2a, 0x2a, 0x30} && colour != page;
    }),
        "the first button is drawn");
    save_screenshot(window, screenshots);

    // A Workshop message from Nexus Mods, with the view's key, is dropped.
    require(host.evaluate_in_child_webview(shell::kBrowseViewLabel,
                    fmt::format(R"js(location.href = "mmscheme-ws:?d=" + encodeURIComponent('{{"appId":294100,"itemId":123456789,"name":"x"}}') + "&mmk={}";)js",
                        tap.key))
                .has_value(),
        "evaluate");
    require(wait_until([&] { return logs.contains("korvel_lib::browse",
                                 "[browse] mmscheme-ws message dropped: the page www.nexusmods.test is not one of the sites that send it"); }),
        "the Workshop message from Nexus Mods is dropped with the warning: " + logs.text());

    // A click sends the card's own request (no fetch: it has a long description and a picture); the view stays.
    require(page_value(view, "window.__mmAuthReport(), 'asked'") == "asked", "the beacon is asked again");
    click_element(window, view, ".mod-tile:nth-of-type(1) [data-mm-dl]");
    auto first = next_card_request(recorded, 0, "the first card's click");
    require(first
            == card_request("nexus", "skyrim", "1234", "Probe Mod One", kLongDescription, "http://www.nexusmods.test/images/one.png",
                "http://www.nexusmods.test/skyrim/mods/1234"),
        "the first card's request: " + first);
    require(!proxy_saw(proxy, "http://www.nexusmods.test/skyrim/mods/1234"), "a card with a long description and a picture is sent without a fetch");
    require(page_value(view, "document.title + ' ' + location.href") == fmt::format("Skyrim mods {}", kNexusList), "the view stays on its page");
    require(navigated(kNexusList) == 1, "the card message loaded no page");
    require(auth_count() == 1, "the beacon reported once on the listing, not again for the same state");
    require(recorded.workshop_count() == 0, "the dropped Workshop message started nothing");

    // A card without a picture is completed from its mod page, fetched through the proxy.
    click_element(window, view, ".mod-tile:nth-of-type(2) [data-mm-dl]");
    auto second = next_card_request(recorded, 1, "the second card's click");
    require(second
            == card_request("nexus", "skyrim", "1235", "Probe Mod Two", kFetchedDescription, "http://www.nexusmods.test/images/two.png",
                "http://www.nexusmods.test/skyrim/mods/1235"),
        "the second card's request, completed from its page: " + second);

    // Thunderstore: its packages get their buttons; the beacon stays silent there.
    auto auth_before = auth_count();
    require(host.navigate_child_webview(shell::kBrowseViewLabel, kThunderstoreList).has_value(), "navigate");
    require(wait_until([&] { return navigated(kThunderstoreList) == 1; }), "the package list's load reaches the page-load handler");
    wait_page_value(view, "document.querySelectorAll('.card [data-mm-dl]').length", "2", "a button per package card");
    require(page_value(view, "window.__mmAuthReport(), 'asked'") == "asked", "the beacon is asked on Thunderstore");

    // An nxm link from Thunderstore is cancelled and never read.
    auto reads_before = recorded.catalog_reads.load();
    require(host.evaluate_in_child_webview(shell::kBrowseViewLabel,
                    "location.href = 'nxm://skyrim/mods/1234/files/99?key=abc&expires=4102444800&user_id=1';")
                .has_value(),
        "evaluate");
    require(wait_until([&] { return logs.contains("korvel_lib::browse", "[browse] nxm link dropped: the page thunderstore.test is not a Nexus Mods page"); }),
        "the nxm link from Thunderstore is dropped with the warning: " + logs.text());
    click_element(window, view, ".card:nth-of-type(1) [data-mm-dl]");
    auto package = next_card_request(recorded, 2, "the package card's click");
    require(package
            == card_request("thunderstore", "valheim", "Owner/Name", "Name", kTsDescription, "http://thunderstore.test/thumbs/name.png",
                "http://thunderstore.test/c/valheim/p/Owner/Name/"),
        "the package card's request: " + package);
    require(recorded.catalog_reads.load() == reads_before + 1, "only the package card read the catalogue, not the nxm link");
    require(recorded.named(browse::kBrowseCardErrorEvent).size() == 3, "no card flow but the package card's started");
    require(auth_count() == auth_before, "the beacon never reports on thunderstore.test");
    require(page_value(view, "location.href") == kThunderstoreList, "the view stays on the package list");

    // The Steam Workshop: the item page's panel starts the item's download.
    require(host.navigate_child_webview(shell::kBrowseViewLabel, kWorkshopItem).has_value(), "navigate");
    require(wait_until([&] { return navigated(kWorkshopItem) == 1; }), "the item page's load reaches the page-load handler");
    wait_page_value(view, "String((document.querySelector('#mm-ws-panel button') || {}).textContent)", "⬇ 下载到本地", "the item page's panel");
    require(page_value(view, "document.getElementById('mm-ws-panel').textContent.indexOf('ID: 123456789') !== -1") == "true",
        "the panel names the item");
    // A card message from the Steam community, with the view's key, is dropped first.
    auto cards_before = recorded.named(browse::kBrowseCardErrorEvent).size();
    require(host.evaluate_in_child_webview(shell::kBrowseViewLabel,
                    fmt::format(R"js(location.href = "mmscheme-card:?d=" + encodeURIComponent('{{"source":"nexus","domain":"skyrim","modId":"7"}}') + "&mmk={}";)js",
                        tap.key))
                .has_value(),
        "evaluate");
    require(wait_until([&] { return logs.contains("korvel_lib::browse",
                                 "[browse] mmscheme-card message dropped: the page steamcommunity.test is not one of the sites that send it"); }),
        "the card message from the Steam community is dropped with the warning: " + logs.text());
    click_element(window, view, "#mm-ws-panel button");
    require(wait_until([&] { return recorded.workshop_count() == 1; }), "the panel's click reaches start_workshop_download");
    {
        std::lock_guard lock(recorded.mutex);
        auto const& request = recorded.workshop.front();
        require(request.app_id == 294100 && request.item_id == 123456789 && request.name == "Fixture Item",
            fmt::format("the Workshop request: {} {} {}", request.app_id.value_or(-1), request.item_id, request.name.value_or("(none)")));
    }
    require(page_value(view, "location.href") == kWorkshopItem, "the view stays on the item page");
    require(recorded.named(browse::kBrowseCardErrorEvent).size() == cards_before && recorded.catalog_reads.load() == reads_before + 1,
        "the dropped card message started nothing");

    // A Workshop list: a button on each item card, for the list's game.
    constexpr char kWorkshopList[] = "http://steamcommunity.test/workshop/browse/?appid=294100";
    require(host.navigate_child_webview(shell::kBrowseViewLabel, kWorkshopList).has_value(), "navigate");
    require(wait_until([&] { return navigated(kWorkshopList) == 1; }), "the Workshop list's load reaches the page-load handler");
    wait_page_value(view, "document.querySelectorAll('.workshopItem [data-mm-ws-dl]').length + ' ' + !document.getElementById('mm-ws-panel')",
        "2 true", "a button per Workshop list card and no panel");
    click_element(window, view, ".workshopItem:nth-of-type(2) [data-mm-ws-dl]");
    require(wait_until([&] { return recorded.workshop_count() == 2; }), "the list card's click reaches start_workshop_download");
    {
        std::lock_guard lock(recorded.mutex);
        auto const& request = recorded.workshop.back();
        require(request.app_id == 294100 && request.item_id == 3002 && request.name == "Second listed",
            fmt::format("the list card's request: {} {} {}", request.app_id.value_or(-1), request.item_id, request.name.value_or("(none)")));
    }

    hostile_pages(window, view, host, recorded, logs, home, proxy);

    // The proxy of this endpoints file serves what only it can: nothing listens at 127.0.0.2.
    auto away = fmt::format("http://127.0.0.2:{}/proxied", proxy.port());
    require(host.navigate_child_webview(shell::kBrowseViewLabel, away).has_value(), "navigate");
    require(wait_until([&] { return navigated(away) == 1; }), "the proxied page loads");
    require(page_value(view, "document.title") == "proxied", "the named file's proxy serves the view");

    require(host.close_webview(shell::kBrowseViewLabel).has_value(), "close_webview");
    runtime.stop();
}

// The machine's folders, but the program lives in `program_dir`.
class ProgramBeside final : public platform::KnownFolders {
public:
    ProgramBeside(std::shared_ptr<platform::KnownFolders const> folders, std::filesystem::path program_dir)
        : m_folders(std::move(folders))
        , m_program(std::move(program_dir) / "korvel")
    {
    }
    Result<std::filesystem::path> home() const override { return m_folders->home(); }
    Result<std::filesystem::path> roaming_app_data() const override { return m_folders->roaming_app_data(); }
    Result<std::filesystem::path> local_app_data() const override { return m_folders->local_app_data(); }
    Result<std::filesystem::path> documents() const override { return m_folders->documents(); }
    std::optional<std::filesystem::path> executable_path() const override { return m_program; }

private:
    std::shared_ptr<platform::KnownFolders const> m_folders;
    std::filesystem::path m_program;
};

// The same endpoints file, packaged beside the program instead of named:
// its proxy is ignored, so a view in a window of its own reaches nothing of it.
void packaged_phase(std::filesystem::path const& home, test::MockHttpServer& proxy)
{
    test::TempTree work;
    auto program_dir = work.path("program");
    std::filesystem::create_directories(program_dir);
    {
        std::ofstream out(program_dir / net::kPackagedEndpointsFile);
        out << endpoints_text(proxy.base_url()) << "\n";
    }
    test::TestMachine test_machine(home);
    test_machine.environment().clear("KORVEL_ENDPOINTS");
    test_machine.environment().set("WEBVIEW2_USER_DATA_FOLDER", (home / "main-data").string());
    auto machine = test_machine.machine();
    machine.folders = std::make_shared<ProgramBeside>(machine.folders, program_dir);
    auto loaded = net::load_endpoints(machine);
    require(loaded && loaded->origin == net::Endpoints::Origin::PackagedFile && loaded->nexusWeb == "http://www.nexusmods.test",
        "the packaged endpoints file is the one read: " + error_of(loaded));

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("packaged"));
    gtk_widget_show_all(window);

    shell::GtkChildViews views(machine);
    std::vector<std::string> loads;
    shell::ChildViewConfig config;
    config.label = "packaged-view";
    config.parent = "packaged";
    config.url = fmt::format("http://127.0.0.2:{}/proxied", proxy.port());
    config.bounds = {0, 0, 400, 300};
    config.visible = true;
    config.handlers.on_navigation = [](shell::ChildViewRequest const&) { return true; };
    config.handlers.on_page_load = [&loads](std::string const& url) { loads.push_back(url); };
    auto before = proxy.request_count();
    require(views.create(config, GTK_OVERLAY(overlay)).has_value(), "the packaged endpoints' view is built");
    require(wait_until([&] { return !loads.empty(); }), "the view's load ends");
    auto* view = view_named(window, "packaged-view");
    require(view != nullptr, "the packaged endpoints' view is in its window");
    require(page_value(view, "document.title") != "proxied", "the packaged file's proxy is not used: the page is out of reach");
    require(proxy.request_count() == before, "the proxy saw no request from the view of the packaged file");
    require(views.close("packaged-view").has_value(), "close");
    gtk_widget_destroy(window);
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fmt::print(stderr, "usage: browse_sites_driver <folder for the screenshot>\n");
        return 2;
    }
    std::filesystem::path screenshots = argv[1];
    int toolkit_argc = 1;
    char name[] = "browse_sites_driver";
    char* args[] = {name, nullptr};
    char** toolkit_argv = args;
    if (!shell::start_window_toolkit(toolkit_argc, toolkit_argv)) {
        fmt::print(stderr, "browse_sites_driver: no display\n");
        return 2;
    }
    try {
        test::TempTree homes;
        test::MockHttpServer proxy;
        serve_sites(proxy);
        sites_phase(homes.path("named"), screenshots, proxy);
        packaged_phase(homes.path("packaged"), proxy);
    } catch (Failed const& failure) {
        fmt::print(stderr, "browse_sites_driver: failed: {}\n", failure.what());
        return 1;
    }
    fmt::print("browse_sites_driver: passed\n");
    return 0;
}
