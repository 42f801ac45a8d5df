#pragma once

// The one face of the desktop for everything above it: windows looked up by
// label, the page's command calls and events, the tray, dialogs and the event
// loop. GtkHost is the real desktop, LoopbackHost serves the same page over
// 127.0.0.1 for browsers and tests, FakeHost records everything for unit tests.
// korvel and zubgame share it; each program uses only the parts it needs (the
// tray, for one, is optional).
//
// Threading: every call except post(), post_delayed(), exit() and the
// EventSink is made on the main thread (the thread that runs run()). Handlers
// set here are called on the main thread; command calls reach the CommandPort
// on the main thread too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_port.h"
#include "base/result.h"

namespace korvel::shell {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// A top-level window with its web view, built hidden or shown.
struct WindowConfig {
    std::string label;
    std::string page; // an asset path such as "index.html"
    std::string title;
    int width = 800; // logical pixels
    int height = 600;
    int min_width = 0; // logical pixels; 0: no minimum beyond the content's own
    int min_height = 0;
    bool centered = false; // on the screen, when first shown
    bool decorations = true;
    bool visible = false;
    Rgba background;
    std::string icon_png; // PNG bytes for the window's icon; empty: the desktop's own
    // The web inspector, reachable on 127.0.0.1 only.
    std::optional<std::uint16_t> remote_debugging_port;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(PixelSize const&, PixelSize const&) = default;
};

enum class CloseAction { Allow,
    Prevent };

// A close request of a window (its frame, the keyboard, the page's own close).
using CloseRequestHandler = std::function<CloseAction(std::string const& label)>;
// The page asked for a new window; the host has already refused it and only
// reports the address.
using NewWindowHandler = std::function<void(std::string const& url)>;
// A page finished loading in the web view of the given window.
using PageLoadHandler = std::function<void(std::string const& label)>;
// Files or folders dragged from outside the program and dropped onto a
// window, as local paths; the page's own drags stay the page's.
using FileDropHandler = std::function<void(std::string const& label, std::vector<std::string> const& paths)>;

// A child web view's rectangle in logical pixels of its window's client area,
// from its top-left corner.
struct ChildViewBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(ChildViewBounds const&, ChildViewBounds const&) = default;
};

// Who started what a child view's page asks for: the user's own click on a
// link of the top document (a trusted gesture; for an nxm link, one the top
// document's own script saw clicked), the top document by itself (a script,
// a form, a redirect), or a frame inside it.
enum class ChildViewStart { User,
    Page,
    Frame };

// A navigation, new window or download of a child view's page. The size and
// file name are those of a download's response, when it says them.
struct ChildViewRequest {
    std::string url;
    ChildViewStart start = ChildViewStart::Page;
    std::optional<std::uint64_t> size;
    std::string file_name;
};

// What a child view's pages do, reported to its owner on the main thread.
// Navigations and downloads are cancelled when their handler answers false
// (or is not set); a new window is always refused and only reported.
struct ChildViewHandlers {
    std::function<bool(ChildViewRequest const& request)> on_navigation;
    std::function<void(ChildViewRequest const& request)> on_new_window;
    std::function<void(std::string const& url)> on_page_load;
    std::function<bool(ChildViewRequest const& request)> on_download;
};

// A web view placed over a window's own view, with its own web data (logins
// persist across runs) and none of the page's bridge.
struct ChildViewConfig {
    std::string label;
    std::string parent; // the window's label
    std::string url; // an absolute address
    ChildViewBounds bounds;
    bool visible = true;
    // Run at the start of every document, in the top frame only, in order.
    std::vector<std::string> document_start_scripts;
    ChildViewHandlers handlers;
};

struct TrayItem {
    std::string id; // empty for a separator
    std::string label;
    static TrayItem separator() { return {}; }
    bool is_separator() const { return id.empty(); }
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> items;
    std::string icon_png; // the program's icon, PNG bytes
    std::function<void(std::string const& item_id)> on_item;
};

class Host : public EventSink {
public:
    ~Host() override = default;

    virtual void set_command_port(CommandPort& port) = 0;
    virtual void set_page_event_handler(PageEventHandler handler) = 0;
    virtual void set_close_request_handler(CloseRequestHandler handler) = 0;
    virtual void set_new_window_handler(NewWindowHandler handler) = 0;
    virtual void set_page_load_handler(PageLoadHandler handler) = 0;
    virtual void set_file_drop_handler(FileDropHandler handler) = 0;

    // Windows by label. A "web-view window" has its web view; a "bare window"
    // is one whose web view has gone; a "child web view" is a view without a
    // window of its own (the browsing view, or a view left over from a window).
    virtual Result<void> build_window(WindowConfig const& config) = 0;
    virtual bool has_webview_window(std::string_view label) const = 0;
    virtual bool has_bare_window(std::string_view label) const = 0;
    virtual bool has_child_webview(std::string_view label) const = 0;

    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> minimize_window(std::string_view label) = 0;
    virtual Result<void> unminimize_window(std::string_view label) = 0;
    virtual Result<void> maximize_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;
    virtual Result<void> set_window_size(std::string_view label, PixelSize size) = 0;
    virtual Result<PixelSize> window_inner_size(std::string_view label) const = 0;
    virtual Result<bool> window_is_visible(std::string_view label) const = 0;
    virtual Result<bool> window_is_minimized(std::string_view label) const = 0;
    virtual Result<bool> window_is_maximized(std::string_view label) const = 0;

    virtual Result<void> hide_webview(std::string_view label) = 0;
    virtual Result<void> close_webview(std::string_view label) = 0;

    // Child web views. Fails where there is no desktop to hold one.
    virtual Result<void> create_child_webview(ChildViewConfig config) = 0;
    virtual Result<void> set_child_webview_position(std::string_view label, double x, double y) = 0;
    virtual Result<void> set_child_webview_size(std::string_view label, double width, double height) = 0;
    virtual Result<void> show_child_webview(std::string_view label) = 0;
    virtual Result<void> navigate_child_webview(std::string_view label, std::string const& url) = 0;
    // The script runs in the shown page later; its outcome is not read.
    virtual Result<void> evaluate_in_child_webview(std::string_view label, std::string const& script) = 0;
    // One step back (-1) or forward (1) in the view's history.
    virtual Result<void> step_child_webview_history(std::string_view label, int step) = 0;
    virtual Result<void> reload_child_webview(std::string_view label) = 0;
    // The address of the view's current page; none without such a view.
    virtual std::optional<std::string> child_webview_url(std::string_view label) const = 0;

    virtual Result<void> create_tray(TrayConfig config) = 0;
    // Whether a tray icon is shown right now: a status-notifier host is on
    // the session bus. It comes and goes while the program runs.
    virtual bool tray_visible() const = 0;
    // A native message dialog for a failure the user must see; returns when
    // it is dismissed (at once where there is no desktop).
    virtual void show_error_dialog(std::string const& title, std::string const& text) = 0;

    // The event loop. post() and post_delayed() are safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual int run() = 0;
    virtual void exit(int code) = 0; // safe from any thread
};

}
