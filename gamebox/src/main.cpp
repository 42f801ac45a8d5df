// zubgame: the game box. It seeds the wallpaper library, opens its one window `main` on
// the packed page and answers the page's four commands. It has no tray, no splash and
// no single-instance guard. Until the desktop host lands it serves the same page over
// 127.0.0.1 and prints the address to open.

#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "gamebox_commands.h"
#include "page_permissions.h"
#include "shell/exit_signals.h"
#include "shell/host/asset_table.h"
#include "shell/host/loopback_host.h"
#include "wallpaper_library.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> gamebox_page();
}

namespace {

using namespace korvel;

class GameboxPort final : public CommandPort {
public:
    explicit GameboxPort(gamebox::GameboxEnvironment env)
        : m_env(std::move(env))
    {
    }

    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override
    {
        // The loopback host takes calls only with its per-run token, that is from the page it served.
        gamebox::PageCaller const caller { gamebox::kMainWindow, true };
        if (origin == CallOrigin::Page && gamebox::is_own_command(name) && !gamebox::own_command_allowed(name, caller)) {
            reply(CommandAnswer::error(gamebox::command_not_found_text(name)));
            return;
        }
        auto answer = gamebox::gamebox_invoke_handler(m_env, name, body);
        reply(answer ? std::move(*answer) : CommandAnswer::error(gamebox::command_not_found_text(name)));
    }

private:
    gamebox::GameboxEnvironment m_env;
};

}

int main()
{
    shell::catch_exit_signals();
    auto env = gamebox::system_environment();
    shell::LoopbackHost host(shell::AssetTable(assets::gamebox_page()));
    GameboxPort commands(env);
    host.set_command_port(commands);
    shell::WindowConfig window;
    window.label = gamebox::kMainWindow;
    window.page = "index.html";
    window.title = "游戏盒子 - Lumora";
    window.width = 1280;
    window.height = 800;
    window.decorations = false;
    window.visible = true;
    if (auto built = host.build_window(window); !built)
        return 101;
    // The set-up hook: seeding finishes before the page's first command is answered.
    gamebox::seed_wallpapers(env);
    if (auto started = host.start(0); !started) {
        fmt::print(stderr, "zubgame: {}\n", started.error());
        return 101;
    }
    shell::exit_on_signals(host);
    fmt::print("zubgame: serving {}\n", host.page_url());
    std::fflush(stdout);
    return host.run();
}
