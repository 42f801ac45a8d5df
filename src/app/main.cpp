#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/version.h"
#include "commands/dispatcher.h"
#include "shell/exit_signals.h"
#include "shell/host/asset_table.h"
#include "shell/host/loopback_host.h"

namespace korvel::assets {
std::span<shell::PackedAsset const> korvel_page();
}

namespace {

struct Options {
    bool version = false;
    bool serve = false;
    std::uint16_t port = 0;
    std::string error;
};

Options parse_options(std::vector<std::string_view> const& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            options.version = true;
        } else if (args[i] == "--serve") {
            options.serve = true;
        } else if (args[i] == "--port") {
            unsigned value = 0;
            auto text = i + 1 < args.size() ? args[++i] : std::string_view();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
                options.error = fmt::format("--port needs a port number, not '{}'", text);
            else
                options.port = static_cast<std::uint16_t>(value);
        }
    }
    return options;
}

int serve(Options const& options)
{
    korvel::shell::block_exit_signals();
    korvel::shell::LoopbackHost host(korvel::shell::AssetTable(korvel::assets::korvel_page()));
    auto commands = korvel::commands::make_dispatcher(host);
    host.set_command_port(*commands);
    if (auto started = host.start(options.port); !started) {
        fmt::print(stderr, "korvel: {}\n", started.error());
        return 1;
    }
    korvel::shell::exit_on_signals(host);
    fmt::print("korvel: serving {}\n", host.page_url());
    std::fflush(stdout);
    return host.run();
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options.error.empty()) {
        fmt::print(stderr, "korvel: {}\n", options.error);
        return 2;
    }
    if (options.version) {
        fmt::print("{} {}\n", korvel::kProductName, korvel::kVersion);
        return 0;
    }
    if (options.serve)
        return serve(options);
    fmt::print(stderr, "korvel: the desktop window is not built yet; use --serve\n");
    return 1;
}
