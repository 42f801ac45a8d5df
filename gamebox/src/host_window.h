#pragma once

// What the game box's window asks of the window toolkit beyond the shared
// desktop host: its icon, and links that leave the page.

#include <string>

#include "shell/host/asset_table.h"

namespace korvel::gamebox {

// The window's icon in the task bar and the window switcher: the page's logo at 32 × 32,
// fully opaque. Without it the window would show the toolkit's generic icon.
void set_window_icon(shell::AssetTable const& page);

// Links the page opens in a new window go to the user's own programs, and only these schemes.
void open_outside(std::string const& url);

}
