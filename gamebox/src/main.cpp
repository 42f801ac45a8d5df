// zubgame: the game box. It seeds the wallpaper library, opens its one frameless window
// `main` on the packed page and answers the page's four commands. It has no tray, no
// splash and no single-instance guard. With `--serve`, or where there is no display, it
// serves the same page over 127.0.0.1 instead and prints the address to open.

#include <cstdio>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "gamebox_commands.h"
#include "host_window.h"
#include "page_permissions.h"
#include "platform/machine.h"
#include "shell/exit_signals.h"
#include "shell/host/asset_table.h"
#include "shell/host/gtk_host.h"
#include "shell/host/loopback_host.h"
#include "shell/host/window_toolkit.h"
#include "wallpaper_library.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> gamebox_page();
}

namespace {

using namespace korvel;

shell::WindowConfig main_window()
{
    shell::WindowConfig window;
    window.label = gamebox::kMainWindow;
    window.page = "index.html";
    window.title = "游戏盒子 - Lumora";
    window.width = 1280;
    window.height = 800;
    window.min_width = 960;
    window.min_height = 640;
    window.centered = true;
    window.decorations = false;
    window.visible = true;
    return window;
}

int serve(platform::Machine const& machine, gamebox::GameboxEnvironment const& env)
{
    // The port is declared first so that it outlives the host, whose server threads call it.
    gamebox::GameboxPort commands(env);
    shell::LoopbackHost host(shell::AssetTable(assets::gamebox_page()), machine.folders);
    host.set_command_port(commands);
    if (auto built = host.build_window(main_window()); !built)
        return 101;
    // The set-up hook: seeding finishes before the page's first command is answered.
    gamebox::seed_wallpapers(env);
    if (auto started = host.start(0); !started) {
        fmt::print(stderr, "zubgame: {}\n", started.error());
        return 101;
    }
    auto signals = shell::exit_on_signals(host);
    fmt::print("zubgame: serving {}\n", host.page_url());
    std::fflush(stdout);
    return host.run();
}

int desktop(platform::Machine const& machine, gamebox::GameboxEnvironment const& env)
{
    shell::AssetTable page(assets::gamebox_page());
    // The port outlives the host, which hands it the page's calls until the host is gone.
    gamebox::GameboxPort commands(env);
    shell::GtkHost host(page, machine);
    host.set_command_port(commands);
    // Closing the one window (its close button or the system's close request) ends the
    // program with code 0; a mod manager started from it runs on in its own session.
    host.set_close_request_handler([&host](std::string const& label) {
        log::get("zubgame")->info("window_closed: window={}", label);
        host.exit(0);
        return shell::CloseAction::Allow;
    });
    host.set_new_window_handler(gamebox::open_outside);
    host.set_page_load_handler([](std::string const& label) { log::get("zubgame")->info("page_loaded: window={}", label); });
    host.set_page_event_handler(
        [](std::string const& name, std::string) { log::get("zubgame")->info("page_event: name={}", log::outside(name)); });
    // The set-up hook: seeding finishes before the page's first command is answered.
    gamebox::seed_wallpapers(env);
    gamebox::set_window_icon(page);
    if (auto built = host.build_window(main_window()); !built) {
        fmt::print(stderr, "zubgame: {}\n", built.error());
        return 101;
    }
    auto signals = shell::exit_on_signals(host);
    return host.run();
}
}

int main(int argc, char** argv)
{
    bool serve_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--serve") {
            serve_only = true;
        } else {
            fmt::print(stderr, "zubgame: unknown option `{}` (the only option is --serve)\n", argv[i]);
            return 2;
        }
    }
    shell::catch_exit_signals();
    // The one machine of this run; everything below reaches the system through it.
    auto const machine = korvel::platform::linux_machine();
    auto env = gamebox::GameboxEnvironment::from(machine);
    if (!serve_only && shell::start_window_toolkit(argc, argv))
        return desktop(machine, env);
    if (!serve_only)
        fmt::print(stderr, "zubgame: no display to open the window on; serving the page to a browser instead\n");
    return serve(machine, env);
}
