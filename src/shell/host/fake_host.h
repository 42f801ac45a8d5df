#pragma once

// A host without a desktop, for unit tests of the shell and its users: windows
// by label in the states the shell distinguishes, every request recorded as
// one line ("show main", "size main 1440x879"), failures injectable per
// request, tasks and timers run when the test says so.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/host/host.h"

namespace korvel::shell {

class FakeHost final : public Host {
public:
    enum class WindowState { WebViewWindow,
        BareWindow,
        LeftoverView };
    struct FakeWindow {
        WindowState state = WindowState::WebViewWindow;
        bool visible = false;
        bool minimized = false;
        bool maximized = false;
        PixelSize size;
        std::optional<WindowConfig> config;
    };
    // A child web view built through create_child_webview.
    struct FakeChildView {
        ChildViewConfig config;
        ChildViewBounds bounds;
        bool visible = false;
        std::string url;
        std::vector<std::string> evaluated; // scripts, in order
    };
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> task;
    };

    // Test set-up.
    void add_window(std::string label, FakeWindow window) { m_windows[std::move(label)] = std::move(window); }
    void remove_window(std::string const& label) { m_windows.erase(label); }
    FakeWindow* find(std::string const& label);
    FakeChildView* find_child(std::string const& label);
    // The next request named `request` ("show main", "tray main-tray", "build main")
    // fails with `text`; `times` requests in a row fail.
    void fail_request(std::string request, std::string text, int times = 1);

    std::vector<std::string> const& requests() const { return m_requests; }
    void clear_requests() { m_requests.clear(); }
    std::vector<std::pair<std::string, std::string>> events() const;
    std::vector<std::pair<std::string, std::string>> const& error_dialogs() const { return m_error_dialogs; }
    std::optional<TrayConfig> const& tray() const { return m_tray; }
    // Whether the tray shows: as if a status-notifier host came or went.
    void set_tray_visible(bool visible) { m_tray_visible = visible; }
    std::optional<int> exit_code() const { return m_exit_code; }
    std::vector<Timer> const& timers() const { return m_timers; }

    // Runs posted tasks (and tasks they post) until none is left.
    void run_pending();
    // Fires every timer posted so far, in order of delay, then runs the tasks.
    void fire_timers();

    // What a page or a window frame would do.
    void page_emit(std::string const& name, std::string payload = "null");
    CloseAction request_close(std::string const& label);
    void page_opens_window(std::string const& url);
    void page_loaded(std::string const& label);
    void files_dropped(std::string const& label, std::vector<std::string> const& paths);
    void invoke(std::string const& name, std::string body, CommandReply reply);
    // What a page of a child view would do; navigations and downloads answer
    // whether the view's handler let them go on. The view's address follows
    // a navigation that went on. `start` says who started it (the user's own
    // click unless told).
    bool child_navigates(std::string const& label, std::string const& url, ChildViewStart start = ChildViewStart::User);
    void child_opens_window(std::string const& label, std::string const& url, ChildViewStart start = ChildViewStart::User);
    void child_loaded(std::string const& label);
    bool child_downloads(std::string const& label, ChildViewRequest const& request);
    bool child_downloads(std::string const& label, std::string const& url)
    {
        return child_downloads(label, ChildViewRequest {url, ChildViewStart::User, std::nullopt, {}});
    }

    void set_command_port(CommandPort& port) override { m_port = &port; }
    void set_page_event_handler(PageEventHandler handler) override { m_page_events = std::move(handler); }
    void set_close_request_handler(CloseRequestHandler handler) override { m_close = std::move(handler); }
    void set_new_window_handler(NewWindowHandler handler) override { m_new_window = std::move(handler); }
    void set_page_load_handler(PageLoadHandler handler) override { m_page_load = std::move(handler); }
    void set_file_drop_handler(FileDropHandler handler) override { m_file_drop = std::move(handler); }

    Result<void> build_window(WindowConfig const& config) override;
    bool has_webview_window(std::string_view label) const override;
    bool has_bare_window(std::string_view label) const override;
    bool has_child_webview(std::string_view label) const override;
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> minimize_window(std::string_view label) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> maximize_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> set_window_size(std::string_view label, PixelSize size) override;
    Result<PixelSize> window_inner_size(std::string_view label) const override;
    Result<bool> window_is_visible(std::string_view label) const override;
    Result<bool> window_is_minimized(std::string_view label) const override;
    Result<bool> window_is_maximized(std::string_view label) const override;
    Result<void> hide_webview(std::string_view label) override;
    Result<void> close_webview(std::string_view label) override;
    Result<void> create_child_webview(ChildViewConfig config) override;
    Result<void> set_child_webview_position(std::string_view label, double x, double y) override;
    Result<void> set_child_webview_size(std::string_view label, double width, double height) override;
    Result<void> show_child_webview(std::string_view label) override;
    Result<void> navigate_child_webview(std::string_view label, std::string const& url) override;
    Result<void> evaluate_in_child_webview(std::string_view label, std::string const& script) override;
    Result<void> step_child_webview_history(std::string_view label, int step) override;
    Result<void> reload_child_webview(std::string_view label) override;
    std::optional<std::string> child_webview_url(std::string_view label) const override;
    Result<void> create_tray(TrayConfig config) override;
    bool tray_visible() const override;
    void show_error_dialog(std::string const& title, std::string const& text) override;
    void post(std::function<void()> task) override;
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override;
    int run() override;
    void exit(int code) override;
    void emit_json_text(std::string const& name, std::string payload_json) override;

private:
    // Records the request; answers the injected failure, if any.
    Result<void> request(std::string line) const;
    FakeWindow const* window_in(std::string_view label, std::initializer_list<WindowState> states) const;
    FakeWindow* window_in(std::string_view label, std::initializer_list<WindowState> states);

    FakeChildView const* child_in(std::string_view label) const;

    std::map<std::string, FakeWindow, std::less<>> m_windows;
    std::map<std::string, FakeChildView, std::less<>> m_children;
    mutable std::vector<std::string> m_requests;
    mutable std::map<std::string, std::vector<std::string>> m_failures;
    mutable std::mutex m_mutex; // guards m_events and m_tasks, which any thread may touch
    std::vector<std::pair<std::string, std::string>> m_events;
    std::vector<std::function<void()>> m_tasks;
    std::vector<Timer> m_timers;
    std::vector<std::pair<std::string, std::string>> m_error_dialogs;
    std::optional<TrayConfig> m_tray;
    bool m_tray_visible = true;
    std::optional<int> m_exit_code;

    CommandPort* m_port = nullptr;
    PageEventHandler m_page_events;
    CloseRequestHandler m_close;
    NewWindowHandler m_new_window;
    PageLoadHandler m_page_load;
    FileDropHandler m_file_drop;
};

}
