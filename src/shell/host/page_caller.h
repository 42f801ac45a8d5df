#pragma once

// Who may reach the back end through the desktop page's own address. The
// scheme handler of WebKitGTK is not told which frame made a request, so each
// window's bridge carries a secret of its own, injected into that window's top
// frame only, and sends it with every call. A frame inside the page (a shared
// document, a sandboxed frame, even a frame of our own origin) never sees the
// secret, so its calls are refused before they reach any command.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::shell {

// The header that carries the window's secret on every bridge call.
inline constexpr char kFrameTokenHeader[] = "X-Korvel-Token";

// A fresh secret for one window (48 hex digits); aborts without a random source.
std::string new_frame_token();

struct PageCall {
    bool from_own_window = false; // the request came from one of our windows' views
    std::optional<std::string_view> origin; // its Origin header, if any
    std::optional<std::string_view> token; // its frame-token header, if any
    std::string_view window_token; // the secret of the calling window
};

// Why a call of a command, a page event or a window operation is refused;
// nothing when it comes from the top frame of the page served at `own_origin`.
std::optional<std::string> refuse_bridge_call(PageCall const& call, std::string_view own_origin);

// Why a read of a local file is refused. Images and videos load without the
// secret, so only the view and the origin are checked.
std::optional<std::string> refuse_local_file(PageCall const& call, std::string_view own_origin);

}
