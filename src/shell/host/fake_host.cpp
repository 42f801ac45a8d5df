/*
 * Keeps windows, child views, events, tasks and timers in plain containers that a test can read
 * and drive. Each operation that answers a Result first passes its text line through request,
 * which logs it and may answer an injected failure; only after that are labels looked up and state
 * changed, so an injected failure leaves the state as it was. The methods that play a page or a
 * window frame call the handlers set by the shell. Posted work waits in m_tasks for run_pending,
 * delayed work in m_timers for fire_timers.
 */
#include "shell/host/fake_host.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvel::shell {

// The pointer leads into the map's own node: it outlives changes to other windows, but not the
// erasing of this one by request_close, remove_window or close_webview.
FakeHost::FakeWindow* FakeHost::find(std::string const& label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

FakeHost::FakeChildView* FakeHost::find_child(std::string const& label)
{
    auto it = m_children.find(label);
    return it == m_children.end() ? nullptr : &it->second;
}

FakeHost::FakeChildView const* FakeHost::child_in(std::string_view label) const
{
    auto it = m_children.find(label);
    return it == m_children.end() ? nullptr : &it->second;
}

// The key is the whole recorded line, arguments included. Calls for one line add up: A with times
// 2, then B, gives A, A, B and then success. With times 0 the queue stays empty, which request
// takes as no failure.
void FakeHost::fail_request(std::string request, std::string text, int times)
{
    auto& queue = m_failures[std::move(request)];
    for (int i = 0; i < times; ++i)
        queue.push_back(text);
}

// Const because the window questions go through it too; the log and the failure queues are mutable
// for that reason. The line is logged before the failure is looked up, so a failed request is in
// the log as well.
Result<void> FakeHost::request(std::string line) const
{
    m_requests.push_back(line);
    auto it = m_failures.find(line);
    if (it == m_failures.end() || it->second.empty())
        return {};
    auto text = it->second.front();
    it->second.erase(it->second.begin());
    return fail_text(std::move(text));
}

// A window whose state is not in the list is treated as absent, just like an unknown label.
FakeHost::FakeWindow const* FakeHost::window_in(std::string_view label, std::initializer_list<WindowState> states) const
{
    auto it = m_windows.find(label);
    if (it == m_windows.end() || std::find(states.begin(), states.end(), it->second.state) == states.end())
        return nullptr;
    return &it->second;
}

FakeHost::FakeWindow* FakeHost::window_in(std::string_view label, std::initializer_list<WindowState> states)
{
    // as_const selects the const overload; without it this call would choose itself and recurse
    // without end.
    return const_cast<FakeWindow*>(std::as_const(*this).window_in(label, states));
}

std::vector<std::pair<std::string, std::string>> FakeHost::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

// Takes the tasks in batches. If A and B are waiting and A posts C, the order is A, B, C. It
// returns only when a batch comes up empty, so a task that posts itself again each time keeps it
// running.
void FakeHost::run_pending()
{
    while (true) {
        std::vector<std::function<void()>> tasks;
        {
            // The lock covers the swap only: a task may call post or emit_json_text, which take
            // the same mutex, and it is not recursive.
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        if (tasks.empty())
            return;
        for (auto& task : tasks)
            task();
    }
}

void FakeHost::fire_timers()
{
    auto timers = std::move(m_timers);
    // Timers that the tasks below post land in this emptied list and wait for the next call.
    m_timers.clear();
    // The delay sets the order and nothing is waited for. Stable, so equal delays keep the order
    // of posting: 50, 10, 50 fires the second, the first, then the third.
    std::stable_sort(timers.begin(), timers.end(), [](Timer const& a, Timer const& b) { return a.delay < b.delay; });
    for (auto& timer : timers)
        timer.task();
    run_pending();
}

// Work the handler posts is done by the time this returns. Without a handler the event is dropped,
// but waiting tasks still run.
void FakeHost::page_emit(std::string const& name, std::string payload)
{
    if (m_page_events)
        m_page_events(name, std::move(payload));
    run_pending();
}

// Without a handler the close is allowed. Any answer but Allow leaves the window in the map.
CloseAction FakeHost::request_close(std::string const& label)
{
    auto action = m_close ? m_close(label) : CloseAction::Allow;
    if (action == CloseAction::Allow)
        m_windows.erase(label);
    return action;
}

// The line is logged with or without a handler, and no window is added.
void FakeHost::page_opens_window(std::string const& url)
{
    m_requests.push_back("deny-new-window " + url);
    if (m_new_window)
        m_new_window(url);
}

void FakeHost::page_loaded(std::string const& label)
{
    if (m_page_load)
        m_page_load(label);
}

void FakeHost::files_dropped(std::string const& label, std::vector<std::string> const& paths)
{
    if (m_file_drop)
        m_file_drop(label, paths);
}

// Without a port the reply runs at once, with the not-found error for this name.
void FakeHost::invoke(std::string const& name, std::string body, CommandReply reply)
{
    if (!m_port)
        return reply(CommandAnswer::error(command_not_found_text(name)));
    m_port->invoke(name, std::move(body), CallOrigin::Page, std::move(reply));
}

// A label is taken whatever the state of its window, so a LeftoverView has to be closed before its
// label can be built again.
Result<void> FakeHost::build_window(WindowConfig const& config)
{
    TRY(request("build " + config.label));
    if (m_windows.contains(config.label))
        return fail("a window with label `{}` already exists", config.label);
    FakeWindow window;
    window.visible = config.visible;
    window.size = {config.width, config.height};
    window.config = config;
    m_windows[config.label] = std::move(window);
    return {};
}

bool FakeHost::has_webview_window(std::string_view label) const
{
    return window_in(label, {WindowState::WebViewWindow});
}

bool FakeHost::has_bare_window(std::string_view label) const
{
    return window_in(label, {WindowState::BareWindow});
}

bool FakeHost::has_child_webview(std::string_view label) const
{
    return window_in(label, {WindowState::LeftoverView}) || child_in(label);
}

// A GNU statement expression: its return leaves the calling method, and its last line is the
// value. A LeftoverView counts as not found.
#define KORVEL_FAKE_WINDOW(label)                                                               \
    __extension__({                                                                             \
        auto* found_ = window_in(label, {WindowState::WebViewWindow, WindowState::BareWindow}); \
        if (!found_)                                                                            \
            return fail("window not found: {}", label);                                         \
        found_;                                                                                 \
    })

// Touches the visible flag alone; a minimized window stays minimized until unminimize_window.
Result<void> FakeHost::show_window(std::string_view label)
{
    TRY(request(fmt::format("show {}", label)));
    KORVEL_FAKE_WINDOW(label)->visible = true;
    return {};
}

Result<void> FakeHost::hide_window(std::string_view label)
{
    TRY(request(fmt::format("hide {}", label)));
    KORVEL_FAKE_WINDOW(label)->visible = false;
    return {};
}

Result<void> FakeHost::minimize_window(std::string_view label)
{
    TRY(request(fmt::format("minimize {}", label)));
    KORVEL_FAKE_WINDOW(label)->minimized = true;
    return {};
}

Result<void> FakeHost::unminimize_window(std::string_view label)
{
    TRY(request(fmt::format("unminimize {}", label)));
    KORVEL_FAKE_WINDOW(label)->minimized = false;
    return {};
}

Result<void> FakeHost::maximize_window(std::string_view label)
{
    TRY(request(fmt::format("maximize {}", label)));
    KORVEL_FAKE_WINDOW(label)->maximized = true;
    return {};
}

Result<void> FakeHost::focus_window(std::string_view label)
{
    TRY(request(fmt::format("focus {}", label)));
    // Here only for the early return on an unknown label; focus itself is not stored.
    KORVEL_FAKE_WINDOW(label);
    return {};
}

Result<void> FakeHost::set_window_size(std::string_view label, PixelSize size)
{
    TRY(request(fmt::format("size {} {}x{}", label, size.width, size.height)));
    auto* window = KORVEL_FAKE_WINDOW(label);
    window->size = size;
    // A resize of a maximised window restores it, as real window managers do.
    window->maximized = false;
    return {};
}

Result<PixelSize> FakeHost::window_inner_size(std::string_view label) const
{
    TRY(request(fmt::format("inner-size {}", label)));
    return KORVEL_FAKE_WINDOW(label)->size;
}

Result<bool> FakeHost::window_is_visible(std::string_view label) const
{
    TRY(request(fmt::format("is-visible {}", label)));
    return KORVEL_FAKE_WINDOW(label)->visible;
}

Result<bool> FakeHost::window_is_minimized(std::string_view label) const
{
    TRY(request(fmt::format("is-minimized {}", label)));
    return KORVEL_FAKE_WINDOW(label)->minimized;
}

Result<bool> FakeHost::window_is_maximized(std::string_view label) const
{
    TRY(request(fmt::format("is-maximized {}", label)));
    return KORVEL_FAKE_WINDOW(label)->maximized;
}

// Child views are looked up before leftover ones. A LeftoverView is accepted without any change to
// its flags, and a window in another state is refused.
Result<void> FakeHost::hide_webview(std::string_view label)
{
    TRY(request(fmt::format("hide-webview {}", label)));
    if (auto child = m_children.find(label); child != m_children.end()) {
        child->second.visible = false;
        return {};
    }
    if (!window_in(label, {WindowState::LeftoverView}))
        return fail("webview not found: {}", label);
    return {};
}

Result<void> FakeHost::close_webview(std::string_view label)
{
    TRY(request(fmt::format("close-webview {}", label)));
    if (auto child = m_children.find(label); child != m_children.end()) {
        m_children.erase(child);
        return {};
    }
    if (!window_in(label, {WindowState::LeftoverView}))
        return fail("webview not found: {}", label);
    // The check above proved the label is there, so find cannot give the end iterator.
    m_windows.erase(m_windows.find(label));
    return {};
}

#undef KORVEL_FAKE_WINDOW

// Works like the window macro, but searches m_children alone, so a LeftoverView is not found.
#define KORVEL_FAKE_CHILD(label)                         \
    __extension__({                                      \
        auto found_ = m_children.find(label);            \
        if (found_ == m_children.end())                  \
            return fail("webview not found: {}", label); \
        &found_->second;                                 \
    })

Result<void> FakeHost::create_child_webview(ChildViewConfig config)
{
    auto const& b = config.bounds;
    TRY(request(fmt::format("create-child {} in {} at {},{} size {}x{} {} {}", config.label, config.parent, b.x, b.y, b.width,
        b.height, config.visible ? "shown" : "hidden", config.url)));
    // The parent must be in the WebViewWindow state; a bare window is refused.
    if (!has_webview_window(config.parent))
        return fail("window not found: {}", config.parent);
    // Windows and child views share one set of labels, since close_webview looks in both maps by
    // label alone.
    if (m_children.contains(config.label) || m_windows.contains(config.label))
        return fail("a web view with label `{}` already exists", config.label);
    FakeChildView child;
    child.bounds = config.bounds;
    child.visible = config.visible;
    child.url = config.url;
    // Copied before the move below, which would otherwise empty the key. The bounds, visibility
    // and address are kept apart from config because later calls change them, while config stays
    // as created.
    auto label = config.label;
    child.config = std::move(config);
    m_children[label] = std::move(child);
    return {};
}

Result<void> FakeHost::set_child_webview_position(std::string_view label, double x, double y)
{
    TRY(request(fmt::format("child-position {} {},{}", label, x, y)));
    auto* child = KORVEL_FAKE_CHILD(label);
    child->bounds.x = x;
    child->bounds.y = y;
    return {};
}

Result<void> FakeHost::set_child_webview_size(std::string_view label, double width, double height)
{
    TRY(request(fmt::format("child-size {} {}x{}", label, width, height)));
    auto* child = KORVEL_FAKE_CHILD(label);
    child->bounds.width = width;
    child->bounds.height = height;
    return {};
}

Result<void> FakeHost::show_child_webview(std::string_view label)
{
    TRY(request(fmt::format("child-show {}", label)));
    KORVEL_FAKE_CHILD(label)->visible = true;
    return {};
}

// Sets the address directly; on_navigation is not asked, unlike in child_navigates.
Result<void> FakeHost::navigate_child_webview(std::string_view label, std::string const& url)
{
    TRY(request(fmt::format("child-navigate {} {}", label, url)));
    KORVEL_FAKE_CHILD(label)->url = url;
    return {};
}

// The script is not part of the logged line; it is found in the view's evaluated list.
Result<void> FakeHost::evaluate_in_child_webview(std::string_view label, std::string const& script)
{
    TRY(request(fmt::format("child-evaluate {}", label)));
    KORVEL_FAKE_CHILD(label)->evaluated.push_back(script);
    return {};
}

// No history is kept: any step is accepted for a known view, and its address stays the same.
Result<void> FakeHost::step_child_webview_history(std::string_view label, int step)
{
    TRY(request(fmt::format("child-history {} {}", label, step)));
    (void)KORVEL_FAKE_CHILD(label);
    return {};
}

Result<void> FakeHost::reload_child_webview(std::string_view label)
{
    TRY(request(fmt::format("child-reload {}", label)));
    (void)KORVEL_FAKE_CHILD(label);
    return {};
}

std::optional<std::string> FakeHost::child_webview_url(std::string_view label) const
{
    auto const* child = child_in(label);
    return child ? std::optional<std::string>(child->url) : std::nullopt;
}

#undef KORVEL_FAKE_CHILD

// Each handler is copied before it runs, as it may close its own view.
bool FakeHost::child_navigates(std::string const& label, std::string const& url, ChildViewStart start)
{
    auto* child = find_child(label);
    auto handler = child ? child->config.handlers.on_navigation : nullptr;
    // An unknown view, a missing handler and a refusal all answer false and leave the address
    // alone.
    if (!handler || !handler(ChildViewRequest {url, start, std::nullopt, {}}))
        return false;
    // Looked up afresh, because the handler may have closed the view and left the first pointer
    // dangling.
    if (auto* still = find_child(label))
        still->url = url;
    return true;
}

void FakeHost::child_opens_window(std::string const& label, std::string const& url, ChildViewStart start)
{
    auto* child = find_child(label);
    if (auto handler = child ? child->config.handlers.on_new_window : nullptr)
        handler(ChildViewRequest {url, start, std::nullopt, {}});
}

void FakeHost::child_loaded(std::string const& label)
{
    auto* child = find_child(label);
    // The handler gets its own copy of the address, which lasts even if the view is erased while
    // it runs.
    if (auto handler = child ? child->config.handlers.on_page_load : nullptr)
        handler(std::string(child->url));
}

bool FakeHost::child_downloads(std::string const& label, ChildViewRequest const& request)
{
    auto* child = find_child(label);
    auto handler = child ? child->config.handlers.on_download : nullptr;
    return handler && handler(request);
}

// A second call replaces the first configuration. tray_visible does not depend on it.
Result<void> FakeHost::create_tray(TrayConfig config)
{
    TRY(request("tray " + config.id));
    m_tray = std::move(config);
    return {};
}

bool FakeHost::tray_visible() const
{
    return m_tray_visible;
}

// The log line holds the title only; the text goes to m_error_dialogs. Injected failures are not
// consulted.
void FakeHost::show_error_dialog(std::string const& title, std::string const& text)
{
    m_requests.push_back("error-dialog " + title);
    m_error_dialogs.emplace_back(title, text);
}

void FakeHost::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

// The timer list is not under m_mutex, so unlike post this belongs on the thread that fires the
// timers.
void FakeHost::post_delayed(std::chrono::milliseconds delay, std::function<void()> task)
{
    m_timers.push_back({delay, std::move(task)});
}

// Returns as soon as no task is left instead of waiting for exit; without an exit code it answers
// 0.
int FakeHost::run()
{
    run_pending();
    return m_exit_code.value_or(0);
}

// The first code wins: exit(3) followed by exit(0) makes run answer 3, with both calls logged.
// Tasks still waiting are not dropped.
void FakeHost::exit(int code)
{
    m_requests.push_back(fmt::format("exit {}", code));
    if (!m_exit_code)
        m_exit_code = code;
}

// The payload is stored as given, without parsing, and is not passed to the page event handler.
void FakeHost::emit_json_text(std::string const& name, std::string payload_json)
{
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(name, std::move(payload_json));
}

}
