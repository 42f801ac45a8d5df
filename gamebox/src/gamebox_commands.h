#pragma once

// The game box's four commands, in the shared handler table with the shared
// argument decoder: matched exactly by name, arguments read as one record's
// fields, each run to its end on the calling thread.

#include <optional>
#include <string>

#include "base/command_port.h"
#include "commands/handlers.h"
#include "gamebox_environment.h"

namespace korvel::gamebox {

class GameboxCommands {
public:
    explicit GameboxCommands(GameboxEnvironment const& env);

    // Nothing when the name is not one of ours: the host then answers its own not-found text.
    std::optional<CommandAnswer> invoke(std::string const& name, std::string const& body,
        CallOrigin origin = CallOrigin::Page) const;

private:
    commands::HandlerRegistry m_handlers;
};

// The port both hosts hand the page's calls to. A name that is not ours, or a
// command the caller may not use, is answered as korvel answers an unknown
// command (`command_not_found_text`), so a page sees one text from either program.
class GameboxPort final : public CommandPort {
public:
    explicit GameboxPort(GameboxEnvironment const& env);
    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override;

private:
    GameboxCommands m_commands;
};

}
