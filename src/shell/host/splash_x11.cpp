/*
 * Shows a small borderless card with a moving bar from a thread that has its own X connection, so
 * it keeps moving while the starting thread is busy. StartupSplash::spawn starts the thread and
 * waits briefly on a Handoff until the window is up or the display failed to open; after that the
 * State links the two, carrying the close request one way and whether the card is shown the other.
 * Position, bar and outline come from plain arithmetic without X calls.
 */
#include "shell/splash.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/descriptor_wait.h"

namespace korvel::shell {

std::pair<int, int> splash_origin(std::optional<SplashRect> monitor)
{
    if (!monitor)
        return {0, 0};
    int width = monitor->right - monitor->left;
    int height = monitor->bottom - monitor->top;
    // Adding the monitor's own left and top back centres the card on that monitor: one spanning
    // 1920 to 3840 gives 1920 plus half the spare width.
    return {monitor->left + (width - kSplashWidth) / 2, monitor->top + (height - kSplashHeight) / 2};
}

std::optional<SplashRect> splash_bar(std::uint64_t n)
{
    constexpr int kSegment = 88;
    int const track_width = kSplashTrack.right - kSplashTrack.left;
    // offset is the bar's right end measured from the track's left: n = 1 gives a bar 8 wide, n =
    // 11 gives 88, the full segment. The cycle is one segment longer than the track, so the bar
    // slides out fully on the right before it starts again.
    auto offset = static_cast<int>((n * 8) % static_cast<std::uint64_t>(track_width + kSegment));
    SplashRect bar {std::max(kSplashTrack.left, kSplashTrack.left + offset - kSegment), kSplashTrack.top,
        std::min(kSplashTrack.right, kSplashTrack.left + offset), kSplashTrack.bottom};
    // At offset 0 both ends fall on the track's left edge and there is nothing to draw.
    if (bar.right <= bar.left)
        return std::nullopt;
    return bar;
}

std::vector<std::pair<int, int>> splash_shape_rows()
{
    constexpr double kRadius = 11.0;
    std::vector<std::pair<int, int>> rows;
    rows.reserve(kSplashHeight);
    for (int y = 0; y < kSplashHeight; ++y) {
        // Distance of the row's middle from the nearer corner circle's centre line.
        double from_edge = std::min(y, kSplashHeight - 1 - y) + 0.5;
        int inset = 0;
        if (from_edge < kRadius) {
            // from_edge counts from the nearer top or bottom edge, dy from the circle's centre
            // line. Row 0 has from_edge 0.5 and dy 10.5; the root of 121 - 110.25 is about 3.28,
            // so the inset is 7.72, rounded to 8. By row 10 it rounds to 0.
            double dy = kRadius - from_edge;
            inset = static_cast<int>(std::lround(kRadius - std::sqrt(kRadius * kRadius - dy * dy)));
        }
        rows.emplace_back(inset, kSplashWidth - inset);
    }
    return rows;
}

namespace {

// Counts paints across the whole process and is not reset, so the bar's position follows the
// number of paints, not the clock.
std::atomic<std::uint64_t> g_paints {0};

// Cuts the window to the card's rounded outline, where the server can shape windows.
void round_corners(Display* display, Window window)
{
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base))
        return;
    std::vector<XRectangle> rectangles;
    auto rows = splash_shape_rows();
    for (std::size_t y = 0; y < rows.size(); ++y) {
        auto [first, end] = rows[y];
        rectangles.push_back({static_cast<short>(first), static_cast<short>(y), static_cast<unsigned short>(end - first), 1});
    }
    // YXBanded promises the server rectangles sorted by row, which one per row from top to bottom
    // fulfils.
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
}

void set_rgb(cairo_t* cr, int r, int g, int b)
{
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

// Pango finds a font for every script (the toy cairo text API does not).
void centred_text(cairo_t* cr, char const* text, SplashRect box, int pixel_size, PangoWeight weight)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Microsoft YaHei UI, Noto Sans CJK SC, Droid Sans Fallback, sans-serif");
    // An absolute size ignores the screen's DPI, so the text keeps its proportion to the fixed
    // pixel boxes.
    pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    cairo_move_to(cr, box.left + (box.right - box.left - width) / 2.0, box.top + (box.bottom - box.top - height) / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void paint(cairo_surface_t* surface)
{
    auto n = g_paints.fetch_add(1);
    cairo_t* cr = cairo_create(surface);
    // The background covers the whole surface, so each paint is a full redraw that also wipes the
    // previous bar.
    set_rgb(cr, 7, 17, 31);
    cairo_paint(cr);
    set_rgb(cr, 240, 249, 255);
    centred_text(cr, "Korvel", {24, 58, 416, 102}, 28, PANGO_WEIGHT_SEMIBOLD);
    set_rgb(cr, 148, 163, 184);
    centred_text(cr, "正在加载管理器，请稍候...", {24, 108, 416, 140}, 15, PANGO_WEIGHT_NORMAL);
    set_rgb(cr, 30, 41, 59);
    cairo_rectangle(cr, kSplashTrack.left, kSplashTrack.top, kSplashTrack.right - kSplashTrack.left, kSplashTrack.bottom - kSplashTrack.top);
    cairo_fill(cr);
    if (auto bar = splash_bar(n)) {
        set_rgb(cr, 34, 211, 238);
        cairo_rectangle(cr, bar->left, bar->top, bar->right - bar->left, bar->bottom - bar->top);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// Held by shared_ptr on both sides, as spawn may stop waiting and return before the thread
// reports.
struct Handoff {
    std::mutex mutex;
    std::condition_variable ready;
    bool reported = false;
};

void run_startup_splash(std::shared_ptr<StartupSplash::State> state, std::shared_ptr<Handoff> handoff)
{
    auto report = [&] {
        std::lock_guard lock(handoff->mutex);
        handoff->reported = true;
        handoff->ready.notify_all();
    };
    Display* display = XOpenDisplay(nullptr);
    // Failure is reported too, or spawn would sit out its full wait without a display.
    if (!display)
        return report();
    int screen = DefaultScreen(display);
    // The whole primary screen, as the window system reports it.
    SplashRect monitor {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    auto [x, y] = splash_origin(monitor);

    XSetWindowAttributes attributes {};
    attributes.override_redirect = True; // no frame, never takes the focus, above the rest
    // The same colour that paint fills with, 7, 17, 31 in hexadecimal, so the window looks alike
    // before its first paint.
    attributes.background_pixel = 0x07111f;
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(display, RootWindow(display, screen), x, y, kSplashWidth, kSplashHeight, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "Korvel");
    XClassHint hint {const_cast<char*>("korvel-splash"), const_cast<char*>("Korvel")};
    XSetClassHint(display, window, &hint);
    round_corners(display, window);
    XMapRaised(display, window);
    XFlush(display);

    cairo_surface_t* surface = cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), kSplashWidth, kSplashHeight);
    // Set before the report, so that it already holds when the report wakes spawn.
    state->shown = true;
    report();

    int fd = ConnectionNumber(display);
    while (!state->close_requested) {
        // Events are read only to be dropped, since every round repaints everything. Left unread,
        // they would keep the connection readable and the wait below would stop pausing the loop.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        paint(surface);
        XFlush(display);
        // Sets the pace: without events about 18 paints a second, 8 pixels each. It also bounds
        // how long a close request goes unnoticed.
        platform::wait_readable(fd, std::chrono::milliseconds(55));
    }
    // The surface draws through the window and the connection, so it goes first and the connection
    // last.
    cairo_surface_destroy(surface);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    state->shown = false;
}

}

StartupSplash StartupSplash::spawn()
{
    StartupSplash splash;
    splash.m_state = std::make_shared<State>();
    auto handoff = std::make_shared<Handoff>();
    // The splash and the toolkit talk to the X server from different threads.
    XInitThreads();
    std::thread(run_startup_splash, splash.m_state, handoff).detach();
    std::unique_lock lock(handoff->mutex);
    // The predicate covers a report made before the wait begins. After two seconds the splash is
    // returned regardless, and the detached thread may still show it later.
    handoff->ready.wait_for(lock, std::chrono::seconds(2), [&] { return handoff->reported; });
    return splash;
}

}
