// zubgame: the game box. It seeds the wallpaper library, opens its one frameless window
// `main` on the packed page and answers the page's four commands. It has no tray, no
// splash and no single-instance guard. With `--serve`, or where there is no display, it
// serves the same page over 127.0.0.1 instead and prints the address to open.

#include <cstdio>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/log.h"
#include "gamebox_commands.h"
#include "page_permissions.h"
#include "shell/exit_signals.h"
#include "shell/host/asset_table.h"
#include "shell/host/gtk_host.h"
#include "shell/host/loopback_host.h"
#include "wallpaper_library.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> gamebox_page();
}

namespace {

using namespace korvel;

class GameboxPort final : public CommandPort {
public:
    explicit GameboxPort(gamebox::GameboxEnvironment const& env)
        : m_commands(env)
    {
    }

    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override
    {
        // Both hosts hand on page calls only from the top frame of the page they serve in the
        // window `main`: the loopback host checks its per-run token, the desktop host the secret
        // that only the top frame's bridge holds; a frame inside the page is refused before this.
        gamebox::PageCaller const caller {gamebox::kMainWindow, true};
        if (origin == CallOrigin::Page && gamebox::is_own_command(name) && !gamebox::own_command_allowed(name, caller)) {
            reply(CommandAnswer::error(gamebox::command_not_found_text(name)));
            return;
        }
        auto answer = m_commands.invoke(name, body, origin);
        reply(answer ? std::move(*answer) : CommandAnswer::error(gamebox::command_not_found_text(name)));
    }

private:
    gamebox::GameboxCommands m_commands;
};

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

int serve(gamebox::GameboxEnvironment const& env)
{
    // The port is declared first so that it outlives the host, whose server threads call it.
    GameboxPort commands(env);
    shell::LoopbackHost host(shell::AssetTable(assets::gamebox_page()));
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

// Links the page opens in a new window go to the user's own programs, and only these schemes.
void open_outside(std::string const& url)
{
    auto logger = log::get("zubgame::opener");
    if (!gamebox::opener_url_allowed(url)) {
        logger->warn("open_url: refused: url={}", log::outside(url));
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        logger->warn("open_url: failed: url={} error={}", log::outside(url), error ? error->message : "unknown");
        g_clear_error(&error);
    }
}

// The window's icon in the task bar and the window switcher: the page's logo at 32 × 32,
// fully opaque. Without it the window would show the toolkit's generic icon.
void set_window_icon(shell::AssetTable const& page)
{
    auto logo = page.lookup("/assets/img/logo.jpg");
    if (!logo || logo->path != "/assets/img/logo.jpg")
        return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool const written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(logo->bytes.data()),
        logo->bytes.size(), nullptr);
    bool const closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        GdkPixbuf* small = gdk_pixbuf_scale_simple(picture, 32, 32, GDK_INTERP_BILINEAR);
        GdkPixbuf* opaque = gdk_pixbuf_add_alpha(small, FALSE, 0, 0, 0);
        gtk_window_set_default_icon(opaque);
        g_object_unref(opaque);
        g_object_unref(small);
    } else {
        log::get("zubgame")->warn("window_icon: the logo could not be decoded");
    }
    g_object_unref(loader);
}

int desktop(gamebox::GameboxEnvironment const& env)
{
    shell::AssetTable page(assets::gamebox_page());
    // The port outlives the host, which hands it the page's calls until the host is gone.
    GameboxPort commands(env);
    shell::GtkHost host(page);
    host.set_command_port(commands);
    // Closing the one window (its close button or the system's close request) ends the
    // program with code 0; a mod manager started from it runs on in its own session.
    host.set_close_request_handler([&host](std::string const& label) {
        log::get("zubgame")->info("window_closed: window={}", label);
        host.exit(0);
        return shell::CloseAction::Allow;
    });
    host.set_new_window_handler(open_outside);
    host.set_page_load_handler([](std::string const& label) { log::get("zubgame")->info("page_loaded: window={}", label); });
    host.set_page_event_handler(
        [](std::string const& name, std::string) { log::get("zubgame")->info("page_event: name={}", log::outside(name)); });
    // The set-up hook: seeding finishes before the page's first command is answered.
    gamebox::seed_wallpapers(env);
    set_window_icon(page);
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
    auto env = gamebox::system_environment();
    if (!serve_only && gtk_init_check(&argc, &argv))
        return desktop(env);
    if (!serve_only)
        fmt::print(stderr, "zubgame: no display to open the window on; serving the page to a browser instead\n");
    return serve(env);
}
