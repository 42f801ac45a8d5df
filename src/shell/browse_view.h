#pragma once

// The browsing view: a child web view over the main window's page that shows
// the mod sites. Here are the page's commands that build it (ahead of need,
// hidden, or on demand), move, show, hide, close, navigate, reload and step
// it through its history, switch its page translation and ask its page for
// the login state; each finds the view by its label. The view's handlers are
// the browse area's, reached through `HostBrowseView`.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/async_lock.h"
#include "browse/browse_state.h"
#include "browse/card_requests.h"
#include "browse/page_downloads.h"
#include "commands/register_shell_services.h"
#include "shell/host/host.h"

namespace korvel::shell {

inline constexpr char kBrowseViewLabel[] = "browse-webview";
// A width or height below this is raised to it, in logical pixels.
inline constexpr double kBrowseViewMinimumSide = 100;
inline constexpr char kBrowseViewMissingText[] = "浏览窗口尚未创建";
inline constexpr char kNoMainWindowText[] = "主窗口不存在";
// Where a view built ahead of need waits, hidden.
inline constexpr ChildViewBounds kPrewarmBounds {-8000, -8000, 800, 600};

using browse::browse_translate_flag;

// Held by the two commands that look the view up and build it, so that two
// builds never overlap; waiting for it blocks no thread.
AsyncLock& browse_creation_lock();

// The bounds with the minimum size applied.
ChildViewBounds browse_view_bounds(model::WebviewBounds const& bounds);

// The view as the browse area acts on it. Every call is made on the main
// thread; a view that has gone makes them do nothing.
class HostBrowseView final : public browse::BrowseViewPort {
public:
    explicit HostBrowseView(Host& host)
        : m_host(host)
    {
    }
    void evaluate_script(std::string const& script) override;
    void navigate(std::string const& url) override;
    std::string current_url() const override;
    void after(std::chrono::milliseconds delay, std::function<void(BrowseViewPort& view)> step) override;

private:
    Host& m_host;
};

// Builds the view with its page scripts and handlers, each holding `app`.
// Main thread.
Result<void> build_browse_webview(Host& host, browse::BrowseApp const& app, std::string const& url,
    ChildViewBounds const& bounds, bool visible);
// The two build commands' steps once the lock is held. Main thread.
Result<void> prewarm_browse_webview(Host& host, browse::BrowseApp const& app);
Result<void> create_browse_webview(Host& host, browse::BrowseApp const& app, std::string const& url,
    model::WebviewBounds const& bounds);

// Runs `work` on the host's main thread and resumes with its answer.
asio::awaitable<Result<void>> on_main_thread(Host& host, std::function<Result<void>()> work);

// `host` outlives the services; the view's handlers hold the program's
// browse handle (`browse::browse_app_handle`).
commands::BrowseViewCommandServices browse_view_services(Host& host);

}
