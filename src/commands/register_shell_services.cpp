/*
 * Binds command names to functions supplied by the shell, for the window, updates, startup checks
 * and the browsing view. Each register function takes its service struct by value and moves the
 * functions into the handlers, which own them from then on. Most handlers just forward the
 * arguments and the answer; where a service yields no value, some wrap it so that the command
 * answers null.
 */
#include "commands/register_shell_services.h"

#include "model/codecs.h"

namespace korvel::commands {

// The functions must be set before registration: calling an empty std::function throws
// std::bad_function_call, and that would surface at the call, not here.
void register_window_commands(HandlerRegistry& handlers, WindowCommandServices services)
{
    handlers.direct("show_main_window", [show = std::move(services.show_main_window)](Call&) { return show(); });
    handlers.direct("hide_main_window", [hide = std::move(services.hide_main_window)](Call&) { return hide(); });
    handlers.direct("get_tray_visible", [visible = std::move(services.tray_visible)](Call&) { return visible(); });
}

void register_update_commands(HandlerRegistry& handlers, UpdateCommandServices services)
{
    handlers.blocking("check_desktop_update",
        [check = std::move(services.check)](Call&, std::string current_version) { return check(current_version); });
    handlers.blocking("download_and_install_desktop_update",
        [install = std::move(services.download_and_install)](Call& call, std::string url, std::string version,
            std::optional<std::uint64_t> expected_size) -> Result<Output> {
            // The service gets the call's event sink to report through while it runs. Its failure
            // is returned as it is; success carries no value and becomes null.
            TRY(install(call.events, url, version, expected_size));
            return Output::null();
        });
}

void register_startup_check_commands(HandlerRegistry& handlers, StartupCheckCommandServices services)
{
    handlers.blocking("run_startup_checks", [run = std::move(services.run_now)](Call&) { return run(); });
    handlers.direct("get_last_startup_checks", [last = std::move(services.last)](Call&) { return last(); });
}

namespace {

// Adapts a step without a value to a command answer. The awaitable is taken by value, so the
// coroutine owns the step while it is suspended; it is moved into co_await because an awaitable
// cannot be copied.
asio::awaitable<Result<Output>> answering_null(asio::awaitable<Result<void>> step)
{
    auto done = co_await std::move(step);
    // The step's error is passed on unchanged, so the page sees the original reason.
    if (!done)
        co_return Failure(std::move(done).error());
    co_return Output::null();
}

}

void register_browse_view_commands(HandlerRegistry& handlers, BrowseViewCommandServices services)
{
    // Calling the service yields an awaitable, which the adapter awaits; no thread is held while
    // the view is being prepared.
    handlers.awaited("prewarm_browse_webview",
        [prewarm = std::move(services.prewarm)](Call&) { return answering_null(prewarm()); });
    handlers.awaited("create_browse_webview",
        [create = std::move(services.create)](Call&, std::string url, model::WebviewBounds bounds) {
            return answering_null(create(url, bounds));
        });
    handlers.direct("navigate_browse_webview",
        [navigate = std::move(services.navigate)](Call&, std::string url) { return navigate(url); });
    handlers.direct("update_browse_webview_bounds",
        [update = std::move(services.update_bounds)](Call&, model::WebviewBounds bounds) { return update(bounds); });
    handlers.direct("show_browse_webview", [show = std::move(services.show)](Call&) { return show(); });
    handlers.direct("hide_browse_webview", [hide = std::move(services.hide)](Call&) { return hide(); });
    handlers.direct("destroy_browse_webview", [destroy = std::move(services.destroy)](Call&) { return destroy(); });
    handlers.direct("reload_browse_webview", [reload = std::move(services.reload)](Call&) { return reload(); });
    handlers.direct("browse_webview_history",
        [history = std::move(services.history)](Call&, std::string direction) { return history(direction); });
    handlers.direct("set_browse_translate",
        [translate = std::move(services.set_translate)](Call&, bool enabled) { return translate(enabled); });
    // The service returns nothing, so null says just that the check was called, not how it turned
    // out.
    handlers.direct("check_browse_auth", [check = std::move(services.check_auth)](Call&) {
        check();
        return Output::null();
    });
}

}
