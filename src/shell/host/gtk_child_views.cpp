#include "shell/host/gtk_child_views.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <system_error>
#include <utility>

#include <webkit2/webkit2.h>

#include "base/crypto/random.h"
#include "base/file_tree.h"
#include "base/text/ascii.h"
#include "base/log.h"
#include "net/endpoints.h"
#include "net/web_url.h"
#include "shell/host/child_view_error_page.h"
#include "platform/private_folder.h"
#include "platform/system_proxy.h"
#include "shell/shell_log.h"
#include "storage/desktop_settings.h"
#include "storage/storage_root.h"

namespace korvel::shell {

namespace {

// The layer over a window's own view that holds its child views; made with
// the first of them and kept as the overlay's data.
constexpr char kLayerKey[] = "korvel-child-layer";
// X11 places and sizes windows in 16 bits.
constexpr double kLargestPlace = 32767;

std::optional<int> place_of(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return static_cast<int>(std::lround(std::clamp(value, -kLargestPlace, kLargestPlace)));
}

std::optional<int> extent_of(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return static_cast<int>(std::lround(std::clamp(value, 1.0, kLargestPlace)));
}

GtkFixed* layer_of(GtkOverlay* overlay)
{
    if (auto* layer = g_object_get_data(G_OBJECT(overlay), kLayerKey))
        return GTK_FIXED(layer);
    auto* layer = gtk_fixed_new();
    gtk_overlay_add_overlay(overlay, layer);
    // The layer covers the whole window; only its views take input, the rest
    // goes to the window's own view below.
    gtk_overlay_set_overlay_pass_through(overlay, layer, TRUE);
    gtk_widget_show(layer);
    g_object_set_data(G_OBJECT(overlay), kLayerKey, layer);
    return GTK_FIXED(layer);
}

std::optional<std::string> browse_proxy(platform::Machine const& machine)
{
    auto endpoints = net::load_endpoints(machine);
    if (!endpoints) {
        logger()->warn("child_views: no proxy: {}", endpoints.error());
        return std::nullopt;
    }
    return endpoints->browseProxy;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        g_object_unref(value);
        return;
    }
    logger()->debug("child_views: a script in the page failed: {}", log::outside(error ? error->message : ""));
    g_clear_error(&error);
}

// WebKit does not say which frame a navigation comes from, so a person's
// click on an nxm link inside a frame would look like one on the top
// document's. This script runs in every frame but the top one, in a world of
// its own that the frames' pages cannot reach, and stops a click on an nxm
// link before it navigates; it says so through a message handler of that
// world only, which no page can post to.
constexpr char kFrameGuardWorld[] = "korvel-frame-guard";
constexpr char kFrameNxmHandler[] = "frameNxm";
constexpr char kFrameGuardScript[] = R"js((function () {
  if (window === window.top) return;
  var stop = function (event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || (node.localName !== 'a' && node.localName !== 'area') || !node.hasAttribute('href')) continue;
      var protocol = '';
      try { protocol = new URL(node.getAttribute('href'), document.baseURI).protocol; } catch (e) {}
      if (protocol === 'nxm:') {
        event.preventDefault();
        window.webkit.messageHandlers.frameNxm.postMessage(String(location.href));
      }
      return;
    }
  };
  window.addEventListener('click', stop, true);
  window.addEventListener('auxclick', stop, true);
})();)js";

// The other half: WebKit cannot say which frame an nxm navigation comes
// from, so the top document's own click on an nxm link is told by this
// script, which runs in the top frame only, in a world of its own whose one
// handler no page and no other frame has. It reports a trusted click on a
// link whose address is an nxm link, with that address and a mark made once:
// the view's secret and the report's number. A link the click's path hides
// (inside a closed shadow root) is never reported.
constexpr char kTopClickWorld[] = "korvel-top-click";
constexpr char kTopNxmHandler[] = "topNxm";
constexpr std::string_view kTopClickScript = R"js((function () {
  if (window !== window.top) return;
  var count = 0;
  var report = function (event) {
    if (!event.isTrusted) return;
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || (node.localName !== 'a' && node.localName !== 'area') || !node.hasAttribute('href')) continue;
      var address = null;
      try { address = new URL(node.getAttribute('href'), document.baseURI); } catch (e) {}
      if (address && address.protocol === 'nxm:') {
        count += 1;
        window.webkit.messageHandlers.topNxm.postMessage({ href: address.href, mark: KEY + ':' + count });
      }
      return;
    }
  };
  window.addEventListener('click', report, true);
  window.addEventListener('auxclick', report, true);
})();)js";

std::string top_click_script(std::string const& secret)
{
    std::string script(kTopClickScript);
    auto at = script.find("KEY");
    script.replace(at, 3, "'" + secret + "'");
    return script;
}

std::string view_secret()
{
    auto secret = crypto::random_hex_token(24);
    if (!secret) {
        // Without a secret the view could not tell its own report from none.
        logger()->critical("child_views: no random source for the view's secret");
        std::abort();
    }
    return *secret;
}

bool is_nxm_link(std::string_view url)
{
    return url.size() >= 4 && ascii_iequals(url.substr(0, 4), "nxm:");
}

std::optional<std::string> string_property(JSCValue* value, char const* name)
{
    if (!value || !jsc_value_is_object(value))
        return std::nullopt;
    auto* member = jsc_value_object_get_property(value, name);
    std::optional<std::string> text;
    if (member && jsc_value_is_string(member)) {
        char* chars = jsc_value_to_string(member);
        text = chars ? chars : "";
        g_free(chars);
    }
    if (member)
        g_object_unref(member);
    return text;
}

void on_frame_nxm(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    logger()->warn("child_views: an nxm link in a frame was stopped: a frame speaks for no site ({})",
        log::outside(net::without_query(text ? text : "")));
    g_free(text);
}

// A refused download waits for a destination that never comes, so none of
// its bytes reaches the disk before the cancel has gone through.
gboolean hold_destination(WebKitDownload*, gchar*, gpointer)
{
    return TRUE;
}

}

Result<std::filesystem::path> child_view_data_folder(platform::Machine const& machine)
{
    if (auto main = machine.environment->get(storage::kWebDataFolderEnv); main && !main->empty()) {
        std::error_code error;
        auto folder = std::filesystem::absolute(std::filesystem::path(*main), error).lexically_normal();
        if (error)
            return fail("the web data folder {} cannot be placed: {}", *main, os_error_text(error));
        if (!folder.has_filename())
            folder = folder.parent_path();
        return folder.parent_path() / kChildViewDataFolderName;
    }
    auto root = TRY(storage::resolve_storage_root(storage::StorageContext::from(machine)));
    return root / kChildViewDataFolderName;
}

// Addresses of the view's recent navigations that the user's own click on a
// link started (and the redirects that followed it): a download answering
// one of them in the top document is the user's choice.
constexpr std::size_t kRememberedClicks = 16;
// The top document's reports of a click on an nxm link, each waiting for the
// one navigation that follows it at once.
constexpr std::size_t kRememberedNxmClicks = 4;
constexpr std::chrono::seconds kNxmClickLife {10};

struct NxmClick {
    std::string url;
    std::chrono::steady_clock::time_point at;
};

struct ChildView {
    GtkChildViews::Impl* owner = nullptr;
    std::string label;
    WebKitWebView* view = nullptr;
    ChildViewHandlers handlers;
    std::deque<std::string> clicked_urls;
    // The secret of the view's top-frame click script, and the number of its
    // last report: a mark is taken once.
    std::string secret;
    std::uint64_t last_mark = 0;
    std::deque<NxmClick> nxm_clicks;
    // The failed load's own end, which still names the page before it, is
    // not reported: the error page that replaces it is.
    bool failure_replaced = false;

    ChildViewStart note_navigation(WebKitNavigationAction* action, std::string const& url)
    {
        bool gesture = webkit_navigation_action_is_user_gesture(action);
        bool redirect = webkit_navigation_action_is_redirect(action);
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (gesture && (link || redirect)) {
            clicked_urls.push_back(url);
            if (clicked_urls.size() > kRememberedClicks)
                clicked_urls.pop_front();
        }
        bool user = gesture && link && !redirect;
        // An nxm link is the user's only when the top document's own script
        // saw the user click that very link: the same click on one inside a
        // frame or a closed shadow root looks the same to WebKit.
        if (user && is_nxm_link(url) && !take_nxm_click(url)) {
            logger()->warn("child_views: an nxm link the top document did not see clicked is not the user's: a frame or a "
                           "hidden link speaks for no site ({})",
                log::outside(net::without_query(url)));
            user = false;
        }
        return user ? ChildViewStart::User : ChildViewStart::Page;
    }

    // A report of the top frame's click script: kept when its mark is the
    // view's secret with a number after the last one.
    void note_nxm_click(std::string url, std::string_view mark)
    {
        auto colon = mark.rfind(':');
        std::uint64_t number = 0;
        auto digits = colon == std::string_view::npos ? std::string_view() : mark.substr(colon + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        bool ours = colon != std::string_view::npos && mark.substr(0, colon) == secret && !secret.empty()
            && error == std::errc() && end == digits.data() + digits.size() && number > last_mark;
        if (!ours || !is_nxm_link(url)) {
            logger()->warn("child_views: a click report without the view's mark was dropped ({})",
                log::outside(net::without_query(url)));
            return;
        }
        last_mark = number;
        nxm_clicks.push_back({std::move(url), std::chrono::steady_clock::now()});
        if (nxm_clicks.size() > kRememberedNxmClicks)
            nxm_clicks.pop_front();
    }

    // One report answers one navigation, and only soon after the click.
    bool take_nxm_click(std::string const& url)
    {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(nxm_clicks, [now](NxmClick const& click) { return now - click.at > kNxmClickLife; });
        auto it = std::ranges::find(nxm_clicks, url, &NxmClick::url);
        if (it == nxm_clicks.end())
            return false;
        nxm_clicks.erase(it);
        return true;
    }

    // Each click answers for one download: a later script's navigation to
    // the same address is the page's own again.
    bool take_click(std::string const& url)
    {
        auto it = std::find(clicked_urls.begin(), clicked_urls.end(), url);
        if (it == clicked_urls.end())
            return false;
        clicked_urls.erase(it);
        return true;
    }
};

struct GtkChildViews::Impl {
    platform::Machine machine;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<ChildView>, std::less<>> views;

    ChildView* find(std::string_view label) const
    {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }

    ChildView* owner_of(WebKitWebView* view) const
    {
        for (auto const& [label, entry] : views) {
            if (entry->view == view)
                return entry.get();
        }
        return nullptr;
    }

    Result<WebKitWebContext*> ensure_context()
    {
        if (context)
            return context;
        auto folder = TRY(child_view_data_folder(machine));
        if (auto made = make_dirs(*machine.files, folder.parent_path()); !made)
            return fail("the folder {} cannot be made: {}", folder.parent_path().string(), made.error());
        // Site logins live here: the folder is the user's alone.
        if (auto made = platform::ensure_private_folder(folder); !made)
            return fail("the web data folder {} cannot be used: {}", folder.string(), made.error());
        auto data = folder.string();
        auto cache = (folder / "cache").string();
        auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
            (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        if (auto proxy = browse_proxy(machine)) {
            auto* settings = webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
            webkit_network_proxy_settings_free(settings);
            logger()->info("child_views: proxy={}", platform::proxy_for_log(*proxy));
        }
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
        return context;
    }

    // Each handler is copied before it runs: it may close its own view.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* entry = static_cast<ChildView*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return on_response(entry, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        auto const& handlers = entry->handlers;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        ChildViewRequest request;
        request.url = uri ? uri : "";
        request.start = entry->note_navigation(action, request.url);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            if (auto report = handlers.on_new_window)
                report(request);
            return TRUE;
        }
        auto decide = handlers.on_navigation;
        g_object_ref(decision);
        if (decide && decide(request))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
        return TRUE;
    }

    // A response that would become a download is the owner's to decide,
    // told who started it: a frame's, the page's own, or the user's click.
    static gboolean on_response(ChildView* entry, WebKitResponsePolicyDecision* decision)
    {
        auto* response = webkit_response_policy_decision_get_response(decision);
        auto const* disposition = soup_message_headers_get_one(webkit_uri_response_get_http_headers(response), "Content-Disposition");
        bool attachment = disposition && ascii_iequals(std::string_view(disposition).substr(0, 10), "attachment");
        if (webkit_response_policy_decision_is_mime_type_supported(decision) && !attachment)
            return FALSE;
        auto const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
        ChildViewRequest request;
        request.url = uri ? uri : "";
        if (!webkit_response_policy_decision_is_main_frame_main_resource(decision))
            request.start = ChildViewStart::Frame;
        else
            request.start = entry->take_click(request.url) ? ChildViewStart::User : ChildViewStart::Page;
        if (auto length = webkit_uri_response_get_content_length(response); length > 0)
            request.size = length;
        if (auto const* name = webkit_uri_response_get_suggested_filename(response))
            request.file_name = name;
        auto decide = entry->handlers.on_download;
        g_object_ref(decision);
        if (decide && decide(request)) {
            webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        } else {
            webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
            logger()->info("child_views: download stopped: {}", log::outside(net::without_query(request.url)));
        }
        g_object_unref(decision);
        return TRUE;
    }

    // A page's print() would hold a modal dialog over the window.
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer)
    {
        auto const* uri = webkit_web_view_get_uri(view);
        logger()->warn("child_views: a page asked to print, refused: {}", log::outside(net::without_query(uri ? uri : "")));
        return TRUE;
    }

    // A page's alert, confirm, prompt or leave-page question is answered at
    // once (confirm no, prompt nothing, leaving allowed) and never shown: a
    // page in the view cannot hold korvel's window with a dialog.
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
    {
        auto kind = webkit_script_dialog_get_dialog_type(dialog);
        if (kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        else if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        auto const* uri = webkit_web_view_get_uri(view);
        auto const* message = webkit_script_dialog_get_message(dialog);
        logger()->info("child_views: a page dialog was not shown: {} ({})", log::outside(message ? message : ""),
            log::outside(net::without_query(uri ? uri : "")));
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
    {
        return nullptr; // a child view never opens a window
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* entry = static_cast<ChildView*>(data);
        // A click of the document before speaks for nothing in the new one.
        if (event == WEBKIT_LOAD_COMMITTED)
            entry->nxm_clicks.clear();
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        if (std::exchange(entry->failure_replaced, false))
            return;
        auto report = entry->handlers.on_page_load;
        auto const* uri = webkit_web_view_get_uri(view);
        if (report)
            report(uri ? uri : "");
    }

    // A page that cannot be reached shows our own page, not the engine's
    // empty one. A load that stopped on purpose (a cancelled navigation, a
    // response that became a download or was refused) is no failure to show.
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
    {
        if (!error || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR
            || error->domain == WEBKIT_DOWNLOAD_ERROR || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
            return FALSE;
        std::string url = uri ? uri : "";
        logger()->info("child_views: a page could not be reached: {} ({})", log::outside(net::without_query(url)), log::outside(error->message));
        auto page = child_view_error_page(url);
        // Without a base the page has no site's origin; the failing address
        // stays the view's address and its place in the history.
        webkit_web_view_load_alternate_html(view, page.c_str(), url.c_str(), nullptr);
        static_cast<ChildView*>(data)->failure_replaced = true;
        return TRUE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto& impl = *static_cast<Impl*>(data);
        auto const* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        std::string url = uri ? uri : "";
        auto* entry = impl.owner_of(webkit_download_get_web_view(download));
        auto decide = entry ? entry->handlers.on_download : nullptr;
        // Not seen as a response of a page (a link's download attribute, a
        // blob): nobody is known to have asked for it.
        if (decide && decide(ChildViewRequest {url, ChildViewStart::Page, std::nullopt, {}}))
            return;
        g_signal_connect(download, "decide-destination", G_CALLBACK(hold_destination), nullptr);
        webkit_download_cancel(download);
        logger()->info("child_views: download stopped: {}", log::outside(net::without_query(url)));
    }

    static void on_top_nxm(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* value = webkit_javascript_result_get_js_value(result);
        auto href = string_property(value, "href");
        auto mark = string_property(value, "mark");
        static_cast<ChildView*>(data)->note_nxm_click(href.value_or(""), mark.value_or(""));
    }

    static void on_destroy(GtkWidget* widget, gpointer data)
    {
        auto* entry = static_cast<ChildView*>(data);
        auto& impl = *entry->owner;
        g_signal_handlers_disconnect_by_data(widget, entry);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget)), entry);
        if (auto it = impl.views.find(entry->label); it != impl.views.end())
            impl.views.erase(it);
    }
};

GtkChildViews::GtkChildViews(platform::Machine machine)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->machine = std::move(machine);
}

GtkChildViews::~GtkChildViews()
{
    for (auto& [label, entry] : m_impl->views) {
        g_signal_handlers_disconnect_by_data(entry->view, entry.get());
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry->view), entry.get());
    }
    if (m_impl->context) {
        g_signal_handlers_disconnect_by_data(m_impl->context, m_impl.get());
        g_object_unref(m_impl->context);
    }
}

Result<void> GtkChildViews::create(ChildViewConfig config, GtkOverlay* parent)
{
    if (m_impl->find(config.label))
        return fail("a web view labelled `{}` already exists", config.label);
    auto x = place_of(config.bounds.x);
    auto y = place_of(config.bounds.y);
    auto width = extent_of(config.bounds.width);
    auto height = extent_of(config.bounds.height);
    if (!x || !y || !width || !height)
        return fail("the bounds of the web view `{}` are not numbers", config.label);
    auto* context = TRY(m_impl->ensure_context());

    auto* content = webkit_user_content_manager_new();
    for (auto const& text : config.document_start_scripts) {
        auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    auto* guard = webkit_user_script_new_for_world(kFrameGuardScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrameGuardWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, guard);
    webkit_user_script_unref(guard);
    g_signal_connect(content, "script-message-received::frameNxm", G_CALLBACK(on_frame_nxm), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kFrameNxmHandler, kFrameGuardWorld);

    auto entry = std::make_unique<ChildView>();
    entry->owner = m_impl.get();
    entry->label = config.label;
    entry->handlers = std::move(config.handlers);
    entry->secret = view_secret();
    auto* data = entry.get();
    auto click_script = top_click_script(entry->secret);
    auto* clicks = webkit_user_script_new_for_world(click_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kTopClickWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, clicks);
    webkit_user_script_unref(clicks);
    g_signal_connect(content, "script-message-received::topNxm", G_CALLBACK(Impl::on_top_nxm), data);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kTopNxmHandler, kTopClickWorld);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    entry->view = view;
    m_impl->views.emplace(config.label, std::move(entry));

    auto* widget = GTK_WIDGET(view);
    gtk_widget_set_name(widget, config.label.c_str());
    gtk_widget_set_size_request(widget, *width, *height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(Impl::on_create), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), data);
    g_signal_connect(view, "load-failed", G_CALLBACK(Impl::on_load_failed), data);
    g_signal_connect(view, "print", G_CALLBACK(Impl::on_print), data);
    g_signal_connect(view, "script-dialog", G_CALLBACK(Impl::on_script_dialog), data);
    g_signal_connect(view, "destroy", G_CALLBACK(Impl::on_destroy), data);
    gtk_fixed_put(layer_of(parent), widget, *x, *y);
    if (config.visible)
        gtk_widget_show(widget);
    webkit_web_view_load_uri(view, config.url.c_str());
    return {};
}

bool GtkChildViews::contains(std::string_view label) const
{
    return m_impl->find(label) != nullptr;
}

#define KORVEL_CHILD_VIEW(label)                      \
    __extension__({                                   \
        auto* found_ = m_impl->find(label);           \
        if (!found_)                                  \
            return fail("找不到 webview：{}", label); \
        found_->view;                                 \
    })

Result<void> GtkChildViews::move(std::string_view label, double x, double y)
{
    auto* view = KORVEL_CHILD_VIEW(label);
    auto left = place_of(x);
    auto top = place_of(y);
    if (!left || !top)
        return fail("the place of the web view `{}` is not a number", label);
    gtk_fixed_move(GTK_FIXED(gtk_widget_get_parent(GTK_WIDGET(view))), GTK_WIDGET(view), *left, *top);
    return {};
}

Result<void> GtkChildViews::resize(std::string_view label, double width, double height)
{
    auto* view = KORVEL_CHILD_VIEW(label);
    auto across = extent_of(width);
    auto down = extent_of(height);
    if (!across || !down)
        return fail("the size of the web view `{}` is not a number", label);
    gtk_widget_set_size_request(GTK_WIDGET(view), *across, *down);
    return {};
}

Result<void> GtkChildViews::show(std::string_view label)
{
    gtk_widget_show(GTK_WIDGET(KORVEL_CHILD_VIEW(label)));
    return {};
}

Result<void> GtkChildViews::hide(std::string_view label)
{
    gtk_widget_hide(GTK_WIDGET(KORVEL_CHILD_VIEW(label)));
    return {};
}

Result<void> GtkChildViews::close(std::string_view label)
{
    // The view's "destroy" takes it out of the table.
    gtk_widget_destroy(GTK_WIDGET(KORVEL_CHILD_VIEW(label)));
    return {};
}

Result<void> GtkChildViews::navigate(std::string_view label, std::string const& url)
{
    webkit_web_view_load_uri(KORVEL_CHILD_VIEW(label), url.c_str());
    return {};
}

Result<void> GtkChildViews::evaluate(std::string_view label, std::string const& script)
{
    auto* view = KORVEL_CHILD_VIEW(label);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, on_evaluated, nullptr);
    return {};
}

Result<void> GtkChildViews::step_history(std::string_view label, int step)
{
    auto* view = KORVEL_CHILD_VIEW(label);
    if (step == -1)
        webkit_web_view_go_back(view);
    else if (step == 1)
        webkit_web_view_go_forward(view);
    else
        return fail("a history step of {} is not one step back or forward", step);
    return {};
}

Result<void> GtkChildViews::reload(std::string_view label)
{
    webkit_web_view_reload(KORVEL_CHILD_VIEW(label));
    return {};
}

#undef KORVEL_CHILD_VIEW

std::optional<std::string> GtkChildViews::url(std::string_view label) const
{
    auto* entry = m_impl->find(label);
    if (!entry)
        return std::nullopt;
    auto const* uri = webkit_web_view_get_uri(entry->view);
    return std::string(uri ? uri : "");
}

}
