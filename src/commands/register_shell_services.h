#pragma once

// The commands whose work lives above this area: the main window, the
// desktop update and the startup checks. The shell hands in what each does;
// the names and the answers' shape stay here with the rest of the table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/command_port.h"
#include "base/result.h"
#include "commands/handlers.h"
#include "model/command_inputs.h"
#include "model/shell_answers.h"

namespace korvel::commands {

struct WindowCommandServices {
    std::function<Result<void>()> show_main_window;
    std::function<Result<void>()> hide_main_window;
    // Whether a tray icon is shown now (closing then hides the window, else minimises it).
    std::function<bool()> tray_visible;
};

struct UpdateCommandServices {
    // The offered update, none when there is none.
    std::function<Result<std::optional<model::UpdateInfo>>(std::string const& current_version)> check;
    std::function<Result<void>(EventSink& events, std::string const& url, std::string const& version,
        std::optional<std::uint64_t> expected_size)>
        download_and_install;
};

struct StartupCheckCommandServices {
    // The report of a run made now, and of the last one (none before any).
    std::function<Result<model::StartupCheckReport>()> run_now;
    std::function<std::optional<model::StartupCheckReport>()> last;
};

// The browsing view's commands that act on a view the host holds. The two
// that build it are awaited: they wait for the view's creation lock and the
// window's thread without holding a runtime thread.
struct BrowseViewCommandServices {
    std::function<asio::awaitable<Result<void>>()> prewarm;
    std::function<asio::awaitable<Result<void>>(std::string const& url, model::WebviewBounds const& bounds)> create;
    std::function<Result<void>(std::string const& url)> navigate;
    std::function<Result<void>(model::WebviewBounds const& bounds)> update_bounds;
    std::function<Result<void>()> show;
    std::function<Result<void>()> hide;
    std::function<Result<void>()> destroy;
    std::function<Result<void>()> reload;
    std::function<Result<void>(std::string const& direction)> history;
    std::function<Result<void>(bool enabled)> set_translate;
    std::function<void()> check_auth;
};

void register_window_commands(HandlerRegistry& handlers, WindowCommandServices services);
void register_update_commands(HandlerRegistry& handlers, UpdateCommandServices services);
void register_startup_check_commands(HandlerRegistry& handlers, StartupCheckCommandServices services);
void register_browse_view_commands(HandlerRegistry& handlers, BrowseViewCommandServices services);

}
