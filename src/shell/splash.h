#pragma once

// The start-up splash: a small card drawn with Xlib and cairo on a thread of
// its own (GTK is single-threaded and not up yet), so it shows at once and
// keeps animating while the main thread builds the window. It closes when any
// thread asks through the shared flag, also when it came up after start-up
// stopped waiting for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvel::shell {

struct SplashRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(SplashRect const&, SplashRect const&) = default;
};

inline constexpr int kSplashWidth = 440;
inline constexpr int kSplashHeight = 250;
inline constexpr SplashRect kSplashTrack {62, 174, 378, 180};

// The top-left corner on a monitor; centred, halves truncated. No monitor: (0, 0).
std::pair<int, int> splash_origin(std::optional<SplashRect> monitor);
// The moving bar of paint number `n`; nothing when it would be empty.
std::optional<SplashRect> splash_bar(std::uint64_t n);
// The card's rounded outline (corners of a 22-pixel ellipse): for each row of
// the window from the top, the columns [first, second) that belong to it.
std::vector<std::pair<int, int>> splash_shape_rows();

class StartupSplash {
public:
    struct State {
        std::atomic<bool> close_requested {false};
        std::atomic<bool> shown {false};
    };

    // Starts the splash thread and waits at most 2 seconds for its window.
    // The answer closes it whether or not the window was up in time.
    static StartupSplash spawn();

    bool shown() const { return m_state && m_state->shown; }
    void request_close() const
    {
        if (m_state)
            m_state->close_requested = true;
    }

private:
    std::shared_ptr<State> m_state;
};

}
