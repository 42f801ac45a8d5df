#pragma once

// What the game box page may call. The four own commands need no grant but are
// taken only from the packaged page's top frame; every shell operation must be
// in the grant of the window `main`; the opener opens only http, https, mailto
// and tel addresses. The rules are pure so that the host only asks.

#include <span>
#include <string_view>

namespace korvel::gamebox {

inline constexpr char kMainWindow[] = "main";

struct PageCaller {
    std::string_view window_label;
    // The call comes from the top frame of the page served from our own asset
    // table (not from a frame inside it, and not from any other origin).
    bool packaged_top_frame = false;
};

bool is_own_command(std::string_view name);
bool own_command_allowed(std::string_view name, PageCaller const& caller);

// Operation keys are "<facility>:<operation>", as in "window:minimize".
std::span<std::string_view const> granted_operations();
bool shell_operation_allowed(std::string_view operation, PageCaller const& caller);

bool opener_url_allowed(std::string_view url);

}
