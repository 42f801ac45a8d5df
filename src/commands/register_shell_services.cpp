#include "commands/register_shell_services.h"

#include "model/codecs.h"

namespace korvel::commands {

void register_window_commands(HandlerRegistry& handlers, WindowCommandServices services)
{
    handlers.direct("show_main_window", [show = std::move(services.show_main_window)](Call&) { return show(); });
    handlers.direct("hide_main_window", [hide = std::move(services.hide_main_window)](Call&) { return hide(); });
}

void register_update_commands(HandlerRegistry& handlers, UpdateCommandServices services)
{
    handlers.blocking("check_desktop_update",
        [check = std::move(services.check)](Call&, std::string current_version) { return check(current_version); });
    handlers.blocking("download_and_install_desktop_update",
        [install = std::move(services.download_and_install)](Call& call, std::string url, std::string version,
            std::optional<std::uint64_t> expected_size) -> Result<Output> {
            TRY(install(call.events, url, version, expected_size));
            return Output::null();
        });
}

void register_startup_check_commands(HandlerRegistry& handlers, StartupCheckCommandServices services)
{
    handlers.blocking("run_startup_checks", [run = std::move(services.run_now)](Call&) { return run(); });
    handlers.direct("get_last_startup_checks", [last = std::move(services.last)](Call&) { return last(); });
}

}
