#include "gamebox_commands.h"

#include <cassert>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "mod_manager_launcher.h"
#include "page_permissions.h"
#include "wallpaper_library.h"

namespace korvel::gamebox {

namespace {

using commands::Answer;
using commands::ArgCheck;
using commands::ArgKind;
using commands::ArgSpec;
using commands::ArgWording;
using commands::Call;
using commands::CommandSpec;
using commands::Frame;
using commands::Output;

constexpr ArgSpec kSrc[] = {{"src", ArgKind::String, "", ArgCheck::None}};
constexpr ArgSpec kPath[] = {{"path", ArgKind::String, "", ArgCheck::None}};

// The page may call each of them; which page may is the port's own check (page_permissions.h).
constexpr CommandSpec kCommands[] = {
    {"list_wallpapers", Frame::Sync, {}, "", "", true, false, Answer::Value, {}, ArgWording::RecordFields},
    {"import_wallpaper", Frame::Sync, kSrc, "", "", true, false, Answer::Value, {}, ArgWording::RecordFields},
    {"delete_wallpaper", Frame::Sync, kPath, "", "", true, false, Answer::Null, {}, ArgWording::RecordFields},
    {"launch_mod_manager", Frame::Sync, {}, "", "", true, false, Answer::Null, {}, ArgWording::RecordFields},
};

// The game box sends no events of its own.
class NoEvents final : public EventSink {
public:
    void emit_json_text(std::string const&, std::string) override { }
};

}

GameboxCommands::GameboxCommands(GameboxEnvironment const& env)
    : m_handlers(kCommands)
{
    m_handlers.direct("list_wallpapers", [env](Call&) { return list_wallpapers(env); });
    m_handlers.direct("import_wallpaper", [env](Call&, std::string src) { return import_wallpaper(env, src); });
    m_handlers.direct("delete_wallpaper", [env](Call&, std::string path) { return delete_wallpaper(env, path); });
    m_handlers.direct("launch_mod_manager", [env](Call&) { return launch_mod_manager(env); });
    // Every registration above fits its entry: the table and they are written together.
    assert(m_handlers.problems().empty());
}

std::optional<CommandAnswer> GameboxCommands::invoke(std::string const& name, std::string const& body,
    CallOrigin origin) const
{
    auto const* spec = commands::find_command(kCommands, name);
    if (spec == nullptr)
        return std::nullopt;
    NoEvents events;
    return commands::answer_on_calling_thread(m_handlers, *spec, body, origin, events);
}

GameboxPort::GameboxPort(GameboxEnvironment const& env)
    : m_commands(env)
{
}

void GameboxPort::invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply)
{
    // Both hosts hand on page calls only from the top frame of the page they serve in the
    // window `main`: the loopback host checks its per-run token, the desktop host the secret
    // that only the top frame's bridge holds; a frame inside the page is refused before this.
    PageCaller const caller {kMainWindow, true};
    if (origin == CallOrigin::Page && is_own_command(name) && !own_command_allowed(name, caller)) {
        reply(CommandAnswer::error(command_not_found_text(name)));
        return;
    }
    auto answer = m_commands.invoke(name, body, origin);
    reply(answer ? std::move(*answer) : CommandAnswer::error(command_not_found_text(name)));
}

}
