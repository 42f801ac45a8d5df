#pragma once

// The one entry through which the page (and the back end itself) reaches the
// commands. It matches the name byte for byte, checks the page's permission set,
// and runs the call in its frame: synchronous and inline commands on the calling
// thread before `invoke` returns, asynchronous ones in an adapter task on the
// runtime, their blocking work on the pool and, where the contract says so,
// under the game's write lock. Every matched call is answered exactly once.

#include <memory>
#include <string>

#include "base/async_runtime.h"
#include "base/command_port.h"
#include "commands/handlers.h"
#include "platform/machine.h"

namespace korvel::commands {

class Dispatcher final : public CommandPort {
public:
    Dispatcher(EventSink& events, AsyncRuntime& runtime, HandlerRegistry handlers);
    ~Dispatcher() override;

    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override;

    HandlerRegistry const& handlers() const;

    // Shared with the adapter tasks, which may outlive this object until the runtime stops.
    struct Shared;

private:
    void run_direct(CommandSpec const& spec, std::string const& body, CallOrigin origin, CommandReply reply);

    AsyncRuntime& m_runtime;
    std::shared_ptr<Shared> m_shared;
};

// One synchronous or inline call run to its end on the calling thread: its
// arguments decoded, its checks, its handler. A fault that escapes the handler
// answers "command {name} panicked ...". The dispatcher runs its synchronous
// commands so; a program with only such commands needs nothing more.
CommandAnswer answer_on_calling_thread(HandlerRegistry const& handlers, CommandSpec const& spec, std::string const& body,
    CallOrigin origin, EventSink& events, AsyncRuntime* runtime = nullptr);

// Every handler the landed areas offer (register_*.cpp), on the given machine.
void register_all(HandlerRegistry& handlers, platform::Machine const& machine);

// The dispatcher with every landed handler, on its own runtime.
std::unique_ptr<CommandPort> make_dispatcher(EventSink& events, platform::Machine const& machine);
// The same on a runtime the caller keeps alive longer than the dispatcher.
std::unique_ptr<Dispatcher> make_dispatcher(EventSink& events, AsyncRuntime& runtime, platform::Machine const& machine);

// The text of a command whose area has not landed: "该功能尚未构建：{command}".
std::string not_built_text(std::string_view command);

}
