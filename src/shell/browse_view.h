#pragma once

// The browsing view: a child web view over the main window's page that shows
// the mod sites. Here are the page's commands that move, show, hide, close,
// reload and step it through its history, switch its page translation and
// ask its page for the login state; each finds the view by its label.

#include <atomic>

#include "commands/register_shell_services.h"
#include "shell/host/host.h"

namespace korvel::shell {

inline constexpr char kBrowseViewLabel[] = "browse-webview";
// A width or height below this is raised to it, in logical pixels.
inline constexpr double kBrowseViewMinimumSide = 100;
inline constexpr char kBrowseViewMissingText[] = "浏览窗口尚未创建";

// Whether pages of the view are translated: on from the start of the
// program until the page switches it off; read after every finished load.
std::atomic<bool>& browse_translate_flag();

// The bounds with the minimum size applied.
ChildViewBounds browse_view_bounds(model::WebviewBounds const& bounds);

// `host` outlives the services.
commands::BrowseViewCommandServices browse_view_services(Host& host);

}
