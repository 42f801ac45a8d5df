#pragma once

// What the desktop drivers share: failing with a reason, waiting on the main
// loop for an effect, finding a window's widgets, reading a page's state and
// clicking as the user does, through the X server.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/result.h"
#include "platform/environment.h"

// Xlib's macros (Success, None, Status) stay out of the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace korvel::test::driver {

// The longest wait for an effect: a minute, or the page flows' limit
// (KORVEL_E2E_WAIT_MS) where that is longer, as scripts/test sets it when the
// desktop tests run beside the rest of the suite.
inline std::chrono::seconds wait_bound()
{
    std::chrono::seconds bound {60};
    if (auto set = platform::env_var("KORVEL_E2E_WAIT_MS")) {
        auto const limit = std::chrono::seconds(std::atoll(set->c_str()) / 1000);
        bound = std::max(bound, limit);
    }
    return bound;
}

struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void require(bool holds, std::string const& what)
{
    if (!holds)
        throw Failed(what);
}

template <typename T>
std::string error_of(Result<T> const& result)
{
    return result ? std::string() : result.error();
}

// Runs the main loop until `done` holds; false when wait_bound() passed first.
// The loop wakes at least every 50 ms to look at the clock.
inline bool wait_until(std::function<bool()> const& done)
{
    auto deadline = std::chrono::steady_clock::now() + wait_bound();
    auto tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

inline GtkWidget* find_widget(GtkWidget* root, std::function<bool(GtkWidget*)> const& wanted)
{
    if (wanted(root))
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* it = children; it && !found; it = it->next)
        found = find_widget(GTK_WIDGET(it->data), wanted);
    g_list_free(children);
    return found;
}

// A script's value in the page of `view`, as a text; none when it throws.
inline std::optional<std::string> page_value(WebKitWebView* view, std::string const& expression)
{
    struct Answer {
        bool done = false;
        std::optional<std::string> value;
    } answer;
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& answer = *static_cast<Answer*>(data);
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                char* text = jsc_value_to_string(value);
                answer.value = text;
                g_free(text);
                g_object_unref(value);
            }
            g_clear_error(&error);
            answer.done = true;
        },
        &answer);
    require(wait_until([&] { return answer.done; }), "the page answers " + expression);
    return answer.value;
}

// Asks the page again (every 100 ms at most) until `expression` is `expected`.
inline void wait_page_value(WebKitWebView* view, std::string const& expression, std::string const& expected, std::string const& what)
{
    std::optional<std::string> last;
    auto asked = std::chrono::steady_clock::time_point {};
    bool held = wait_until([&] {
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(100))
            return false;
        asked = std::chrono::steady_clock::now();
        last = page_value(view, expression);
        return last == expected;
    });
    require(held, fmt::format("{}: {} is {}, not {}", what, expression, last.value_or("(thrown)"), expected));
}

// A click of the first button at a place of the window, through the X
// server's input as a user's click comes.
inline void click_at(GtkWidget* window, int x, int y)
{
    auto* gdk_window = gtk_widget_get_window(window);
    int left = 0;
    int top = 0;
    gdk_window_get_origin(gdk_window, &left, &top);
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

}
