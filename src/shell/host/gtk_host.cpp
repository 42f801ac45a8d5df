/*
 * Runs the program's windows on GTK and WebKit: build_window makes a window whose view loads its
 * page from the korvel scheme, and Impl::serve answers what the page asks for, be it an asset, a
 * local file, a command, an event or a window operation. Results travel back as replies to those
 * requests, or through emit_json_text as a script run in the windows' pages. The window map and
 * the widgets belong to the GTK main thread, and post brings work there from elsewhere. Handlers
 * and the command port are set from outside, and the callbacks check for unset handlers before
 * calling them.
 */
#include "base/json/json.h"
#include "shell/host/gtk_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "shell/host/bridge_script.h"
#include "shell/host/gtk_child_views.h"
#include "shell/host/gtk_file_dialog.h"
#include "shell/host/gtk_scheme_reply.h"
#include "shell/host/gtk_tray.h"
#include "shell/host/page_caller.h"
#include "shell/host/page_protocol.h"
#include "shell/shell_log.h"

namespace korvel::shell {

namespace {

constexpr char kScheme[] = "korvel";
// build_window spells this origin out once more in its script pattern, so the two have to change
// together.
constexpr char kOrigin[] = "korvel://app";

// The record of one top-level window, held by value in Impl::windows. Signal handlers get its
// address as their data, which works because a std::map never moves its nodes; the address is good
// until on_destroy erases the entry. The widget pointers hold no reference of their own.
struct GtkWindow_ {
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr; // holds the view, and the child views over it
    WebKitWebView* view = nullptr;
    // GTK 3 has no getter for this state, so on_window_state keeps it current from the window's
    // events.
    bool minimized = false;
    std::string frame_token; // known to the top frame of this window's page only
};

// A posted task, dropped when its host has gone before the loop reached it.
struct PostedTask {
    std::function<void()> task;
    // Shared with the host, so the flag can still be read when the host itself is gone.
    std::shared_ptr<std::atomic<bool> const> host_alive;
};

// Runs inside the main loop. G_SOURCE_REMOVE makes it a single run, after which GLib calls
// delete_task, whether the task ran or was dropped.
gboolean run_task_once(gpointer data)
{
    auto& posted = *static_cast<PostedTask*>(data);
    if (posted.host_alive->load())
        posted.task();
    return G_SOURCE_REMOVE;
}

// The destroy notify of both post functions: frees the task, and whatever it captured, together
// with its source.
void delete_task(gpointer data)
{
    delete static_cast<PostedTask*>(data);
}

}

// The host's state and the callbacks of GTK and WebKit. Those are static functions that get the
// Impl, or a window's record, as a raw data pointer, so the Impl must keep its address; the host
// makes it once and holds it in a unique_ptr.
struct GtkHost::Impl {
    GtkHost& self;
    AssetTable assets;
    std::shared_ptr<platform::KnownFolders const> folders;
    std::shared_ptr<platform::Environment const> environment;
    // Shared by the views of all windows. Null until the first build_window; the reference is
    // given back in the host's destructor.
    WebKitWebContext* context = nullptr;
    GtkChildViews child_views;
    // Posted tasks hold a share of this flag and look at it before they run; the destructor turns
    // it false.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // std::less<> lets find look up a string_view without building a string first.
    std::map<std::string, GtkWindow_, std::less<>> windows;
    // Not owned, and null until set_command_port; until then invoke answers that the command was
    // not found.
    CommandPort* commands = nullptr;
    PageEventHandler page_events;
    CloseRequestHandler close_handler;
    NewWindowHandler new_window_handler;
    PageLoadHandler page_load_handler;
    FileDropHandler file_drop_handler;
    StorageRootSource storage_root;
    AppIndicator* indicator = nullptr;
    TrayConfig tray;
    std::unique_ptr<TrayHostWatch> tray_watch;
    std::atomic<int> exit_code {0};
    // The finished reply text, made ahead of the requests. It describes empty endpoints until
    // set_page_endpoints replaces it.
    std::string page_endpoints = page_endpoints_json({});

    Impl(GtkHost& host, AssetTable table, platform::Machine const& machine)
        : self(host)
        , assets(table)
        , folders(machine.folders)
        , environment(machine.environment)
        , child_views(machine)
    {
    }

    GtkWindow_* find(std::string_view label)
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }
    GtkWindow_ const* find(std::string_view label) const
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }
    // Finds the window by comparing view pointers. Null when no window in the map holds the view,
    // so callers have to check before they use it.
    GtkWindow_* owner_of(WebKitWebView* view)
    {
        for (auto& [label, window] : windows) {
            if (window.view == view)
                return &window;
        }
        return nullptr;
    }

    // Makes the web context with the first window and returns at once for later ones. The data
    // folder and the inspector port are therefore settled by the first window's call; a port in a
    // later config changes nothing here.
    void ensure_context(WindowConfig const& config)
    {
        if (context)
            return;
        // The web engine reads its inspector address from the environment when the context is made.
        if (config.remote_debugging_port)
            environment->set("WEBKIT_INSPECTOR_SERVER", fmt::format("127.0.0.1:{}", *config.remote_debugging_port));
        // With the variable set to "/d", data goes to "/d" and the cache to "/d/cache". Unset or
        // empty, WebKit's default folders are used.
        auto data_dir = environment->get("WEBVIEW2_USER_DATA_FOLDER");
        if (data_dir && !data_dir->empty()) {
            auto cache = *data_dir + "/cache";
            auto* manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(), "base-cache-directory", cache.c_str(), nullptr);
            context = webkit_web_context_new_with_website_data_manager(manager);
            // The context holds its own reference to the manager, so ours can go.
            g_object_unref(manager);
        } else {
            context = webkit_web_context_new();
        }
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
        webkit_web_context_register_uri_scheme(context, kScheme, &Impl::on_scheme_request, this, nullptr);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
    {
        static_cast<Impl*>(data)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request)
    {
        // WebKit may give null for either text, which a std::string can't be built from; "/" and
        // "GET" stand in.
        std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
        std::string method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
        auto* caller = owner_of(webkit_uri_scheme_request_get_web_view(request));

        bool is_bridge = path.starts_with(kIpcPrefix) || path.starts_with(kIpcEventPrefix) || path.starts_with(kHostOpPrefix);
        if (is_bridge || path.starts_with(kLocalFilePrefix)) {
            // A handler runs even when CORS would block the reply, so the
            // caller is checked here: one of our windows, from our origin, and
            // for the bridge its top frame (see page_caller.h).
            auto origin = request_header(request, "Origin");
            auto token = request_header(request, kFrameTokenHeader);
            PageCall call {caller != nullptr, origin, token, caller ? std::string_view(caller->frame_token) : std::string_view()};
            if (auto refused = is_bridge ? refuse_bridge_call(call, kOrigin) : refuse_local_file(call, kOrigin)) {
                logger()->warn("scheme_request: refused path={}: {}", log::outside(path), *refused);
                return finish(request, error_reply(403, "forbidden"));
            }
        }
        // Comes after the caller check, so a refused caller gets 403 whatever its method, while
        // our own page gets 405 for a bridge call by GET.
        if (is_bridge && method != "POST")
            return finish(request, error_reply(405, "POST only"));

        std::string body;
        if (is_bridge) {
            // No value means the body went over kMaxRequestBody; nothing of it reaches a handler.
            auto read = read_body(request);
            if (!read)
                return finish(request, error_reply(413, fmt::format("the request body is longer than {} bytes", kMaxRequestBody)));
            body = std::move(*read);
        }
        // What follows the prefix is the command's name, percent-encoded because it travels in a
        // path.
        if (path.starts_with(kIpcPrefix))
            return invoke(request, percent_decode(path.substr(std::strlen(kIpcPrefix))), std::move(body));
        if (path.starts_with(kIpcEventPrefix)) {
            auto name = percent_decode(path.substr(std::strlen(kIpcEventPrefix)));
            // The reply goes out before the handler runs, so the page doesn't wait for it and
            // hears nothing of its outcome. An empty body is passed on as "null", which keeps the
            // payload valid JSON.
            finish(request, {200, "application/json", "null"});
            if (page_events)
                page_events(name, body.empty() ? "null" : body);
            return;
        }
        // The dereference relies on the caller check above, which turns away bridge calls that
        // don't come from one of our windows.
        if (path.starts_with(kHostOpPrefix))
            return host_op(request, *caller, path.substr(std::strlen(kHostOpPrefix)), body);
        if (path.starts_with(kLocalFilePrefix)) {
            auto file = open_local_file(path.substr(std::strlen(kLocalFilePrefix)), *folders);
            if (!file)
                return finish(request, error_reply(404, file.error()));
            return finish_file(request, *file, 404, request_header(request, "Range"));
        }
        // The page's addresses, ahead of the page's own paths, which would answer the page.
        if (is_page_endpoints_path(path))
            return finish(request, {200, "application/json", page_endpoints}, {{"Cache-Control", "no-store"}});
        if (auto translation = translation_model_reply(path, storage_root))
            return finish_translation(request, std::move(*translation));
        // An entry stored raw is handed over by pointer and size, straight from the table; the
        // others go through lookup, which yields a byte buffer.
        auto matched = assets.match(path);
        if (matched && matched->entry->encoding == PackedEncoding::Raw)
            return finish_static(request, matched->entry->data, matched->entry->size, content_type_for(matched->path));
        auto asset = assets.lookup(path);
        if (!asset)
            return finish(request, error_reply(404, asset.error()));
        ExtraHeaders headers;
        // Compares the start only, because a charset may follow the type, as in "text/html;
        // charset=utf-8".
        if (asset->content_type.starts_with("text/html"))
            headers.emplace_back("Content-Security-Policy", page_content_security_policy());
        finish(request, {200, asset->content_type, std::move(asset->bytes)}, headers);
    }

    // Passes a page's command to the port and replies when the answer comes, which may be long
    // after serve has returned. The answer callback does no more than post; the reply itself is
    // sent from the main loop.
    void invoke(WebKitURISchemeRequest* request, std::string const& name, std::string body)
    {
        if (!commands)
            return finish(request, reply_for(CommandAnswer::error(command_not_found_text(name))));
        // Keeps the request alive until its answer has been sent; without it the request could be
        // gone once the scheme callback returns.
        g_object_ref(request);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        commands->invoke(name, std::move(body), CallOrigin::Page, [this, request, answered](CommandAnswer answer) {
            // The first answer wins. exchange returns true for a second one, which must not finish
            // the request, or drop its reference, again.
            if (answered->exchange(true))
                return;
            self.post([request, answer = std::move(answer)] {
                finish_answer(request, answer);
                g_object_unref(request);
            });
        });
    }

    // Carries out a window or dialog operation for the page that asked. The window comes from the
    // caller and not from the arguments, so a page can act on its own window only.
    void host_op(WebKitURISchemeRequest* request, GtkWindow_& caller, std::string const& name, std::string const& body)
    {
        auto op = parse_host_op(name);
        if (!op)
            return finish(request, error_reply(404, fmt::format("unknown host operation {}", name)));
        // A body that can't be parsed, or isn't an object, counts as no arguments, so operations
        // that take none work with an empty body.
        nlohmann::json args = json::parse_message(body).value_or(nlohmann::json());
        if (!args.is_object())
            args = nlohmann::json::object();
        auto options = args.contains("options") && args["options"].is_object() ? args["options"] : nlohmann::json::object();
        auto* window = GTK_WINDOW(caller.window);
        // A copy, because closing the window erases the record that `caller` refers to while the
        // label is still in use.
        std::string label = caller.label;
        switch (*op) {
        case HostOp::WindowMinimize:
            gtk_window_iconify(window);
            break;
        case HostOp::WindowToggleMaximize:
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
            break;
        case HostOp::WindowClose:
            // Replies first: the close may destroy the window, and with it the view this request
            // came from.
            finish(request, {200, "application/json", "null"});
            request_close(label);
            return;
        case HostOp::WindowStartDragging: {
            // The drag begins from a web request, so there is no GDK button event to take the
            // details from. The pointer's place is asked from the display, in root coordinates as
            // the call wants them, and the button is given as 1, the primary one.
            auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
            break;
        }
        case HostOp::DialogOpen:
        case HostOp::DialogSave:
            // Blocks in the dialog's own loop, and the page's request stays open until the user
            // has answered. A cancelled dialog gives the body "null".
            return finish(request, {200, "application/json", run_file_dialog(window, *op == HostOp::DialogSave, options).dump()});
        case HostOp::DialogList:
            // The window has the system's own dialogs; the listing is the served page's.
            return finish(request, error_reply(404, fmt::format("unknown host operation {}", name)));
        case HostOp::DialogMessage: {
            auto text = args.contains("message") && args["message"].is_string() ? args["message"].get<std::string>() : std::string();
            // The text goes through "%s", so a percent sign in the page's message is shown as it
            // is and not read as a format.
            auto* dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
            if (auto title = string_option(options, "title"))
                gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            break;
        }
        }
        // Reached when the operation is done; for a message dialog that is after the user has
        // dismissed it, so the page can wait for this reply.
        finish(request, {200, "application/json", "null"});
    }

    // Closes a window from the page's side by the same rule as on_delete: the handler decides, and
    // without one the close is allowed. gtk_widget_destroy sends no delete-event, so the handler
    // isn't asked a second time.
    void request_close(std::string const& label)
    {
        auto action = close_handler ? close_handler(label) : CloseAction::Allow;
        if (action == CloseAction::Prevent)
            return;
        // Looked up only now, because the handler may itself have closed the window.
        if (auto* window = find(label))
            gtk_widget_destroy(window->window);
    }

    // TRUE keeps the window open; FALSE lets GTK go on and destroy it, which leads to on_destroy.
    // The data pointer is taken by the window's record, so the Impl is fetched from the
    // "korvel-impl" entry that build_window hangs on the widget.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* window = static_cast<GtkWindow_*>(data);
        auto& impl = *static_cast<Impl*>(g_object_get_data(G_OBJECT(window->window), "korvel-impl"));
        auto action = impl.close_handler ? impl.close_handler(window->label) : CloseAction::Allow;
        return action == CloseAction::Prevent ? TRUE : FALSE;
    }

    // The one place where a window leaves the map, whether the user or the program closed it. From
    // here on the record's address, which the other handlers were given, is no longer good. A
    // widget that isn't in the map is ignored.
    static void on_destroy(GtkWidget* widget, gpointer data)
    {
        auto& impl = *static_cast<Impl*>(data);
        for (auto it = impl.windows.begin(); it != impl.windows.end(); ++it) {
            if (it->second.window == widget) {
                impl.windows.erase(it);
                return;
            }
        }
    }

    // FALSE lets the event go on to GTK's own handling.
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        static_cast<GtkWindow_*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    // Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to the engine.
    // New windows are refused in every case, and their address goes to the new-window handler.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto& impl = *static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            if (impl.new_window_handler)
                impl.new_window_handler(uri ? uri : "");
            return TRUE;
        }
        // Navigation actions come for the page's frames too (the community
        // view's embedded site), with nothing that tells them from the main
        // frame; the answer to the main frame's own request does. Ignoring it
        // keeps the page as it is.
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        auto const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // When this is false, stays_home has already logged the address and, for a web address,
        // handed it to the new-window handler; what remains is to stop the load.
        if (impl.stays_home(uri ? uri : ""))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A main-frame address that failed before it answered (nothing listens
    // there) would show the engine's error page in place of ours.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
    {
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return TRUE; // our own refusal above
        // TRUE suppresses the engine's error page; FALSE, for an address the main frame may load,
        // lets it show. A web address that failed to load still goes to the new-window handler,
        // since stays_home does that itself.
        return static_cast<Impl*>(data)->stays_home(uri ? uri : "") ? FALSE : TRUE;
    }

    // True when the main frame may load `uri`; a web address goes to the
    // system's browser through the new-window handler, as a new window would.
    bool stays_home(std::string const& uri)
    {
        switch (main_frame_navigation(uri, kOrigin)) {
        case MainFrameNavigation::Stay:
            return true;
        case MainFrameNavigation::OpenOutside:
            logger()->info("navigation: the main page stays; opening outside: {}", uri);
            if (new_window_handler)
                new_window_handler(uri);
            return false;
        case MainFrameNavigation::Refuse:
            break;
        }
        logger()->warn("navigation: refused for the main page: {}", uri);
        return false;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
    {
        return nullptr; // the page never gets a window of its own
    }

    // WebKit sends the finished stage after a failed load too, so the handler hears that loading
    // has ended, not that it went well.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        auto& impl = *static_cast<Impl*>(data);
        if (auto* window = impl.owner_of(view); window && impl.page_load_handler)
            impl.page_load_handler(window->label);
    }

    // A drag from outside the program that carries files. The web view would
    // open a dropped file as a page; such drags are taken from it, while the
    // page's own drags (which have a source widget) stay its own.
    static bool is_outside_file_drag(GdkDragContext* context)
    {
        if (gtk_drag_get_source_widget(context))
            return false;
        auto uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
            // Atoms are interned, so equal names have equal atoms and comparing them is enough.
            if (GDK_POINTER_TO_ATOM(it->data) == uri_list)
                return true;
        }
        return false;
    }

    // Claims the drag before the web view sees it: a handler that returns TRUE ends the emission,
    // and the view's own handler would come after it. GTK needs both the status and the TRUE to
    // treat the place as a drop target.
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer)
    {
        if (!is_outside_file_drag(context))
            return FALSE;
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer)
    {
        // This signal has no return value to claim it with, so the emission is stopped by name;
        // the view never saw the drag come in and shouldn't see it leave.
        if (is_outside_file_drag(context))
            g_signal_stop_emission_by_name(widget, "drag-leave");
    }

    // Only asks for the list of files. It arrives in on_drag_data_received, which also finishes
    // the drag.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
    {
        if (!is_outside_file_drag(context))
            return FALSE;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
        guint, guint time, gpointer user)
    {
        if (!is_outside_file_drag(context))
            return;
        // Keeps the web view from handling the data as well; the drag must be finished once, and
        // that happens below.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** uri = uris; uri && *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        // Reports success only when at least one path came out. FALSE for the delete flag leaves
        // the files with their source. The drag is finished before the handler runs, so the other
        // program doesn't wait for it.
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        auto& impl = *static_cast<Impl*>(user);
        auto* window = impl.owner_of(WEBKIT_WEB_VIEW(widget));
        if (window && !paths.empty() && impl.file_drop_handler)
            impl.file_drop_handler(window->label, paths);
    }

    static void on_tray_item(GtkMenuItem* item, gpointer data)
    {
        auto& impl = *static_cast<Impl*>(data);
        // The menu item has to carry its id under this key; the label the user sees plays no part.
        std::string id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), "korvel-item"));
        if (impl.tray.on_item)
            impl.tray.on_item(id);
    }
};

GtkHost::GtkHost(AssetTable assets, platform::Machine const& machine)
    : m_impl(std::make_unique<Impl>(*this, assets, machine))
{
}

GtkHost::~GtkHost()
{
    // Comes first, so that tasks still queued in the loop are dropped from here on.
    m_impl->alive->store(false);
    // Cuts on_destroy, which has the Impl as its data, before the map it erases from is gone.
    for (auto& [label, window] : m_impl->windows)
        g_signal_handlers_disconnect_by_data(window.window, m_impl.get());
    if (m_impl->context)
        g_object_unref(m_impl->context);
}

// Keeps a pointer only; the port has to outlive the host's use of it.
void GtkHost::set_command_port(CommandPort& port)
{
    m_impl->commands = &port;
}
void GtkHost::set_page_event_handler(PageEventHandler handler)
{
    m_impl->page_events = std::move(handler);
}
void GtkHost::set_close_request_handler(CloseRequestHandler handler)
{
    m_impl->close_handler = std::move(handler);
}
void GtkHost::set_new_window_handler(NewWindowHandler handler)
{
    m_impl->new_window_handler = std::move(handler);
}
void GtkHost::set_page_load_handler(PageLoadHandler handler)
{
    m_impl->page_load_handler = std::move(handler);
}
void GtkHost::set_file_drop_handler(FileDropHandler handler)
{
    m_impl->file_drop_handler = std::move(handler);
}

// serve passes the source along with a request for a translation model, so the root is not fixed
// here.
void GtkHost::set_storage_root_source(StorageRootSource source)
{
    m_impl->storage_root = std::move(source);
}

// Renders the reply text once; requests served after this call get the new one.
void GtkHost::set_page_endpoints(net::Endpoints const& endpoints)
{
    m_impl->page_endpoints = page_endpoints_json(endpoints);
}

// Builds a window from the inside out: the context, the scripts, the view that uses both, then the
// overlay and the window around it. The record and the signal handlers are in place before the
// load starts, because the page's first requests are matched to their window through the map.
// Windows and child views share one set of labels, so both are searched for a duplicate.
Result<void> GtkHost::build_window(WindowConfig const& config)
{
    if (m_impl->find(config.label) || m_impl->child_views.contains(config.label))
        return fail("a window labelled `{}` already exists", config.label);
    m_impl->ensure_context(config);

    auto* content = webkit_user_content_manager_new();
    // Each window gets a token of its own. It goes into the page with the bridge script and into
    // the window's record, where serve finds it to check the calls that carry it.
    auto frame_token = new_frame_token();
    auto script_text = bridge_script(BridgeTransport::Desktop, frame_token);
    // The bridge and its secret go into our own page only, never into a page the top frame navigated to.
    static char const* const own_pages[] = {"korvel://app/*", nullptr};
    // Injected at document start, so the bridge is there before the page's own scripts run.
    auto* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);
#ifdef KORVEL_TEST_HOOKS
    // The desktop smoke tests drive the real page with a script of their own.
    // Only a build that carries the tests has this door; a shipped program
    // runs no script from its environment.
    if (auto test_script = m_impl->environment->get("KORVEL_TEST_PAGE_SCRIPT"); test_script && !test_script->empty()) {
        std::ifstream in(*test_script, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto* extra = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }
#endif

    // Both properties can be given only at construction, so the view is made with g_object_new,
    // which takes the two together.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl->context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, config.remote_debugging_port.has_value());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Brings the bytes to GDK's range of 0 to 1: 255 becomes 1.0 and 51 becomes 0.2. The colour
    // shows until the page has painted its own.
    GdkRGBA background {config.background.red / 255.0, config.background.green / 255.0, config.background.blue / 255.0, config.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry limits {};
        limits.min_width = config.min_width;
        limits.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    }
    if (config.centered)
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (!config.icon_png.empty()) {
        auto* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        auto const* data = reinterpret_cast<guchar const*>(config.icon_png.data());
        bool written = gdk_pixbuf_loader_write(loader, data, config.icon_png.size(), &error);
        // The loader must be closed before it is released, even after a failed write. The error
        // slot is passed only if the write went well, since a GError that is already set must not
        // be set again.
        bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
        if (written && closed) {
            // The pixbuf belongs to the loader; the window takes its own reference, so the loader
            // can be released below.
            gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            // A window without its icon still works; the desktop shows its own.
            logger()->warn("build_window: the icon of {} cannot be read: {}", config.label, error ? error->message : "unknown format");
        }
        g_clear_error(&error);
        g_object_unref(loader);
    }
    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    // gtk_widget_show doesn't reach a widget's children, so the inner widgets are shown here. The
    // window alone then decides what is visible, now or at a later show_window.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(overlay);

    // The reference stays good as other windows are added, so its address can serve as the
    // handlers' data. The record is filled before any handler is connected.
    auto& entry = m_impl->windows[config.label];
    entry = GtkWindow_ {config.label, window, overlay, view, false, std::move(frame_token)};
    g_object_set_data(G_OBJECT(window), "korvel-impl", m_impl.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::on_delete), &entry);
    g_signal_connect(window, "destroy", G_CALLBACK(Impl::on_destroy), m_impl.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(Impl::on_window_state), &entry);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), m_impl.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(Impl::on_load_failed), m_impl.get());
    g_signal_connect(view, "create", G_CALLBACK(Impl::on_create), m_impl.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), m_impl.get());
    g_signal_connect(view, "drag-motion", G_CALLBACK(Impl::on_drag_motion), m_impl.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(Impl::on_drag_leave), m_impl.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(Impl::on_drag_drop), m_impl.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Impl::on_drag_data_received), m_impl.get());

    auto page = config.page;
    while (!page.empty() && page.front() == '/')
        page.erase(page.begin());
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + page).c_str());
    if (config.visible)
        gtk_widget_show(window);
    return {};
}

bool GtkHost::has_webview_window(std::string_view label) const
{
    auto const* window = m_impl->find(label);
    return window && window->view;
}

bool GtkHost::has_bare_window(std::string_view label) const
{
    auto const* window = m_impl->find(label);
    return window && !window->view;
}

bool GtkHost::has_child_webview(std::string_view label) const
{
    return m_impl->child_views.contains(label);
}

// Yields the window's record, or returns a failure from the function around it when the label is
// unknown, so it fits only in functions that return a Result. It is built on a GNU statement
// expression, whose last line is its value.
#define KORVEL_GTK_WINDOW(label)                  \
    __extension__({                               \
        auto* found_ = m_impl->find(label);       \
        if (!found_)                              \
            return fail("找不到窗口：{}", label); \
        found_;                                   \
    })

Result<void> GtkHost::show_window(std::string_view label)
{
    gtk_widget_show(KORVEL_GTK_WINDOW(label)->window);
    return {};
}

Result<void> GtkHost::hide_window(std::string_view label)
{
    gtk_widget_hide(KORVEL_GTK_WINDOW(label)->window);
    return {};
}

Result<void> GtkHost::minimize_window(std::string_view label)
{
    gtk_window_iconify(GTK_WINDOW(KORVEL_GTK_WINDOW(label)->window));
    return {};
}

Result<void> GtkHost::unminimize_window(std::string_view label)
{
    gtk_window_deiconify(GTK_WINDOW(KORVEL_GTK_WINDOW(label)->window));
    return {};
}

Result<void> GtkHost::maximize_window(std::string_view label)
{
    gtk_window_maximize(GTK_WINDOW(KORVEL_GTK_WINDOW(label)->window));
    return {};
}

Result<void> GtkHost::focus_window(std::string_view label)
{
    // Also shows a hidden window and restores a minimized one, as part of bringing it to the
    // front.
    gtk_window_present(GTK_WINDOW(KORVEL_GTK_WINDOW(label)->window));
    return {};
}

// Takes device pixels, while GTK counts in logical ones. At scale 2, 1600 by 900 becomes 800 by
// 450; division rounds down, so 1001 becomes 500. GTK accepts no side below 1, hence the lower
// bound.
Result<void> GtkHost::set_window_size(std::string_view label, PixelSize size)
{
    auto* window = KORVEL_GTK_WINDOW(label)->window;
    int scale = std::max(1, gtk_widget_get_scale_factor(window));
    gtk_window_resize(GTK_WINDOW(window), std::max(1, size.width / scale), std::max(1, size.height / scale));
    return {};
}

// The way back from set_window_size, in device pixels. What that rounding dropped doesn't return:
// a width set as 1001 at scale 2 reads as 1000.
Result<PixelSize> GtkHost::window_inner_size(std::string_view label) const
{
    auto* window = KORVEL_GTK_WINDOW(label)->window;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    int scale = std::max(1, gtk_widget_get_scale_factor(window));
    return PixelSize {width * scale, height * scale};
}

Result<bool> GtkHost::window_is_visible(std::string_view label) const
{
    return gtk_widget_get_visible(KORVEL_GTK_WINDOW(label)->window) != FALSE;
}

Result<bool> GtkHost::window_is_minimized(std::string_view label) const
{
    return KORVEL_GTK_WINDOW(label)->minimized;
}

Result<bool> GtkHost::window_is_maximized(std::string_view label) const
{
    return gtk_window_is_maximized(GTK_WINDOW(KORVEL_GTK_WINDOW(label)->window)) != FALSE;
}

#undef KORVEL_GTK_WINDOW

// The windows' own views go only with their windows; the views without a
// window are the child views.
Result<void> GtkHost::hide_webview(std::string_view label)
{
    return m_impl->child_views.hide(label);
}

Result<void> GtkHost::close_webview(std::string_view label)
{
    return m_impl->child_views.close(label);
}

// The parent must be a window with a view, since the child goes into the overlay over it. The
// label check is the counterpart of the one in build_window and keeps a child view from taking a
// window's label.
Result<void> GtkHost::create_child_webview(ChildViewConfig config)
{
    auto* parent = m_impl->find(config.parent);
    if (!parent || !parent->view)
        return fail("找不到窗口：{}", config.parent);
    if (m_impl->find(config.label))
        return fail("a window labelled `{}` already exists", config.label);
    return m_impl->child_views.create(std::move(config), GTK_OVERLAY(parent->overlay));
}

Result<void> GtkHost::set_child_webview_position(std::string_view label, double x, double y)
{
    return m_impl->child_views.move(label, x, y);
}

Result<void> GtkHost::set_child_webview_size(std::string_view label, double width, double height)
{
    return m_impl->child_views.resize(label, width, height);
}

Result<void> GtkHost::show_child_webview(std::string_view label)
{
    return m_impl->child_views.show(label);
}

Result<void> GtkHost::navigate_child_webview(std::string_view label, std::string const& url)
{
    return m_impl->child_views.navigate(label, url);
}

Result<void> GtkHost::evaluate_in_child_webview(std::string_view label, std::string const& script)
{
    return m_impl->child_views.evaluate(label, script);
}

Result<void> GtkHost::step_child_webview_history(std::string_view label, int step)
{
    return m_impl->child_views.step_history(label, step);
}

Result<void> GtkHost::reload_child_webview(std::string_view label)
{
    return m_impl->child_views.reload(label);
}

std::optional<std::string> GtkHost::child_webview_url(std::string_view label) const
{
    return m_impl->child_views.url(label);
}

Result<void> GtkHost::create_tray(TrayConfig config)
{
    if (m_impl->indicator)
        return fail("the tray icon `{}` exists already", config.id);
    // Stored before the indicator is made, because on_tray_item looks up its handler here when the
    // user picks an item.
    m_impl->tray = std::move(config);
    m_impl->tray_watch = std::make_unique<TrayHostWatch>();
    auto indicator = make_tray_indicator(m_impl->tray, *m_impl->environment, G_CALLBACK(Impl::on_tray_item), m_impl.get());
    if (!indicator)
        return fail("{}", indicator.error());
    // Set only on success, so a failed attempt doesn't block a later call.
    m_impl->indicator = *indicator;
    return {};
}

// False until create_tray has set up the watch; after that the watch decides.
bool GtkHost::tray_visible() const
{
    return m_impl->tray_watch && m_impl->tray_watch->visible();
}

// Takes no parent, so it can be used when there is no window, and blocks until the user has
// dismissed it.
void GtkHost::show_error_dialog(std::string const& title, std::string const& text)
{
    auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// May be called from another thread, since GLib lets sources be added from any; the task then runs
// in the main loop and never inside this call. The priority is given because idle sources would
// otherwise wait behind GTK's redrawing.
void GtkHost::post(std::function<void()> task)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new PostedTask {std::move(task), m_impl->alive}, delete_task);
}

// As post, but no sooner than the delay, which must not be negative because it is cast to an
// unsigned number. Even a delay of zero goes through the loop.
void GtkHost::post_delayed(std::chrono::milliseconds delay, std::function<void()> task)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task_once, new PostedTask {std::move(task), m_impl->alive}, delete_task);
}

// Blocks until the quit queued by exit has run, then returns the code stored there.
int GtkHost::run()
{
    gtk_main();
    return m_impl->exit_code;
}

// Stores the code before it queues the quit, so run finds it. The quit goes through the loop,
// which lets the calling code finish first and makes the call usable from another thread. It
// touches nothing of the host and so needs no alive check.
void GtkHost::exit(int code)
{
    m_impl->exit_code = code;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr, nullptr);
}

// Sends an event to the page of every window that has a view; child views are not reached. The
// name is written as a JSON string, quotes escaped, but the payload goes into the script as it is
// and must be valid JSON. The name "saved" with {"n":1} becomes __dispatch("saved", {"n":1}), and
// an empty payload becomes null. A page without the bridge object skips the call.
void GtkHost::emit_json_text(std::string const& name, std::string payload_json)
{
    auto script = fmt::format("window.__KORVEL__ && window.__KORVEL__.__dispatch({}, {});", nlohmann::json(name).dump(),
        payload_json.empty() ? std::string("null") : payload_json);
    // The window map is read only inside the task, on the main thread, so the event reaches the
    // windows that exist when the task runs.
    post([this, script = std::move(script)] {
        for (auto& [label, window] : m_impl->windows) {
            if (window.view)
                webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

}
