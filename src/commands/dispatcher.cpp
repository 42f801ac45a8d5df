/*
 * Turns a command name and a text body into one CommandAnswer for the caller's reply. Both routes
 * decode the arguments, find the handler slot, run the checks and then the handler, stopping at
 * the first failure. A command of the Async frame does this in run_adapter, a coroutine on the
 * runtime; other frames run to their end inside invoke. The registry and the event sink sit in
 * Shared, which the adapters co-own, and ReplyOnce travels with each adapter so that a dropped
 * coroutine still answers.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "commands/arg_checks.h"
#include "storage/write_locks.h"

namespace korvel::commands {

std::string not_built_text(std::string_view command)
{
    return fmt::format("该功能尚未构建：{}", command);
}

namespace {

// Answers a call exactly once. A call whose adapter is destroyed unanswered (the
// runtime stopped under it) answers its cancelled text.
class ReplyOnce {
public:
    ReplyOnce(CommandReply reply, std::uint64_t task_number)
        : m_reply(std::move(reply))
        , m_task_number(task_number)
    {
    }
    // A moved-from std::function may still hold its target, so the source is emptied explicitly.
    // Otherwise its destructor would answer the call as cancelled while the new owner is still
    // working on it.
    ReplyOnce(ReplyOnce&& other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr))
        , m_task_number(other.m_task_number)
    {
    }
    ReplyOnce(ReplyOnce const&) = delete;
    ReplyOnce& operator=(ReplyOnce const&) = delete;
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ~ReplyOnce()
    {
        if (m_reply)
            send(CommandAnswer::error(task_failure_text(m_task_number, std::nullopt, true)));
    }

    // The reply is taken out before it is called, so a second send does nothing and a reply that
    // throws is not tried again. Exceptions end here because the destructor also calls this, and
    // one leaving a destructor would terminate the program.
    void send(CommandAnswer answer)
    {
        auto reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        try {
            reply(std::move(answer));
        } catch (std::exception const& e) {
            log::get("korvel_lib")->error("command reply failed: {}", e.what());
        } catch (...) {
            log::get("korvel_lib")->error("command reply failed");
        }
    }

private:
    CommandReply m_reply;
    std::uint64_t m_task_number;
};

// The order decides the answer: an error wins over everything, and a contract answer of Null
// discards whatever the handler produced before its kind is looked at.
CommandAnswer to_answer(CommandSpec const& spec, Result<Output> out)
{
    if (!out)
        return CommandAnswer::error(std::move(out).error());
    if (spec.answer == Answer::Null)
        return CommandAnswer::json("null");
    if (out->kind == Output::Kind::Bytes)
        return CommandAnswer::bytes(std::move(out->body));
    if (out->kind == Output::Kind::File)
        return CommandAnswer::file(std::move(out->body), std::move(out->content_type), out->size);
    return CommandAnswer::json(std::move(out->body));
}

// Finds the argument that names the game to lock. For a key "input.game_id" the head is "input",
// and record_game_id reads the id out of that record. For a key "gameId" there is no dot, substr
// keeps the whole key, and the argument itself is the id. args[i] belongs to spec.args[i], so one
// index serves both.
std::string lock_game_id(CommandSpec const& spec, ArgValues const& args)
{
    auto key = spec.lock_key;
    auto dot = key.find('.');
    auto head = key.substr(0, dot);
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        if (spec.args[i].key != head)
            continue;
        if (dot == std::string_view::npos)
            return std::get<std::string>(args[i]);
        return record_game_id(spec.args[i].record, std::get<std::any>(args[i]));
    }
    return {};
}

// Runs a handler and turns a fault that escapes it into `fault_text(message)`.
template <typename Run, typename FaultText>
Result<Output> guarded(Run&& run, FaultText&& fault_text)
{
    try {
        return run();
    } catch (std::exception const& e) {
        return fail_text(fault_text(std::optional<std::string>(e.what())));
    } catch (...) {
        return fail_text(fault_text(std::optional<std::string>()));
    }
}

// The checks that need no file, database or network, before any lock or work:
// the contract's checks of texts that name files, then the command's own. A
// check that throws answers like a handler that threw.
template <typename FaultText>
Result<void> run_checks(CommandSpec const& spec, HandlerSlot const& slot, Payload const& payload, ArgValues const& args,
    FaultText&& fault_text)
{
    TRY(check_args(spec, payload));
    if (!slot.check)
        return {};
    // The check yields no Output, so it is wrapped to return a null one, which lets it share
    // guarded with the handlers. Only the error side is used afterwards.
    auto checked = guarded(
        [&]() -> Result<Output> {
            TRY(slot.check(args));
            return Output::null();
        },
        fault_text);
    if (!checked)
        return Failure(std::move(checked).error());
    return {};
}

}

// Co-owned by the dispatcher and its adapters, so a slot found by an adapter stays valid after the
// dispatcher is gone. The sink is only referenced and must outlive them all.
struct Dispatcher::Shared {
    EventSink& events;
    HandlerRegistry handlers;
};

namespace {

// The parameters are taken by value or pointer because the coroutine outlives the invoke call that
// started it; a reference to one of invoke's locals would dangle after the first suspension.
asio::awaitable<void> run_adapter(std::shared_ptr<Dispatcher::Shared> shared, AsyncRuntime* runtime, CommandSpec const* spec,
    Payload payload, CallOrigin origin, ReplyOnce reply, std::uint64_t task_number)
{
    auto const& name = spec->name;
    // Passes false where ReplyOnce passes true: this text reports a fault in the task, not a
    // cancelled one.
    auto failed_task = [&](std::optional<std::string> const& message) {
        return fmt::format("{}{}", spec->lead, task_failure_text(task_number, message, false));
    };
    auto args = decode_args(*spec, payload);
    if (!args) {
        reply.send(CommandAnswer::error(std::move(args).error()));
        co_return;
    }
    auto const* slot = shared->handlers.find(name);
    if (slot == nullptr) {
        reply.send(CommandAnswer::error(not_built_text(name)));
        co_return;
    }
    if (auto checked = run_checks(*spec, *slot, payload, *args, failed_task); !checked) {
        reply.send(CommandAnswer::error(std::move(checked).error()));
        co_return;
    }
    Call call {*spec, origin, shared->events, runtime};
    // Empty until the switch fills it. Each of the three forms must assign it on every path, since
    // it is dereferenced for the reply.
    std::optional<Result<Output>> out;
    switch (slot->form) {
    case Form::Direct:
        out = guarded([&] { return slot->run(call, *args); }, failed_task);
        break;
    case Form::Awaited:
        // Written out instead of using guarded, because co_await must stand in this coroutine's
        // own body and not in a plain lambda.
        try {
            out = co_await slot->await(call, *args);
        } catch (std::exception const& e) {
            out = fail_text(failed_task(std::string(e.what())));
        } catch (...) {
            out = fail_text(failed_task(std::nullopt));
        }
        break;
    case Form::Blocking: {
        // The lock key is copied once; the game id itself travels on to the handler.
        std::optional<std::string> lock_key;
        if (!spec->lock_key.empty())
            lock_key = lock_game_id(*spec, *args);
        // The captured references point into this coroutine's frame, which must therefore stay
        // alive until the job ends; the co_await below suspends it meanwhile. The lock is taken
        // inside the job, so waiting for it holds up a pool thread and not the runtime.
        auto job = [slot, &call, &args, &lock_key, name]() -> Result<Output> {
            if (!lock_key)
                return slot->run(call, *args);
            return storage::with_game_write_lock(*lock_key, name, [&] { return slot->run(call, *args); });
        };
        auto outcome = co_await run_blocking(runtime->blocking(), std::move(job), task_number);
        // An unfinished job has no value to read. A finished one may still carry a failed Result,
        // which to_answer turns into an error.
        if (!outcome.finished()) {
            out = fail_text(fmt::format("{}{}", spec->lead, outcome.failure_text()));
            break;
        }
        out = std::move(outcome.value());
        break;
    }
    }
    reply.send(to_answer(*spec, std::move(*out)));
}

}

Dispatcher::Dispatcher(EventSink& events, AsyncRuntime& runtime, HandlerRegistry handlers)
    : m_runtime(runtime)
    , m_shared(std::make_shared<Shared>(Shared {events, std::move(handlers)}))
{
}

Dispatcher::~Dispatcher() = default;

HandlerRegistry const& Dispatcher::handlers() const
{
    return m_shared->handlers;
}

// The tests run from the name to the permission to the frame, so a page asking for an unknown
// command gets the not-found text and not the ACL text. Only calls of Page origin are held to
// page_allowed.
void Dispatcher::invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply)
{
    auto const* spec = find_command(name);
    if (spec == nullptr) {
        reply(CommandAnswer::error(command_not_found_text(name)));
        return;
    }
    if (origin == CallOrigin::Page && !spec->page_allowed) {
        reply(CommandAnswer::error(fmt::format("Command {} not allowed by ACL", name)));
        return;
    }
    if (spec->frame != Frame::Async) {
        run_direct(*spec, body, origin, std::move(reply));
        return;
    }
    // One number serves the pool job, the failure texts and the cancelled text. It is drawn before
    // the spawn so that an adapter destroyed before its first step can still name its task.
    auto number = m_runtime.blocking().next_task_number();
    m_runtime.spawn(run_adapter(m_shared, &m_runtime, spec, Payload::from_body(body), origin,
        ReplyOnce(std::move(reply), number), number));
}

void Dispatcher::run_direct(CommandSpec const& spec, std::string const& body, CallOrigin origin, CommandReply reply)
{
    reply(answer_on_calling_thread(m_shared->handlers, spec, body, origin, m_shared->events, &m_runtime));
}

// Calls slot->run without looking at the form. That relies on the registry, which accepts only
// Direct handlers for commands outside the Async frame, so `run` is the function that was filled
// in.
CommandAnswer answer_on_calling_thread(HandlerRegistry const& handlers, CommandSpec const& spec, std::string const& body,
    CallOrigin origin, EventSink& events, AsyncRuntime* runtime)
{
    auto payload = Payload::from_body(body);
    auto args = decode_args(spec, payload);
    if (!args)
        return CommandAnswer::error(std::move(args).error());
    auto const* slot = handlers.find(spec.name);
    if (slot == nullptr)
        return CommandAnswer::error(not_built_text(spec.name));
    auto fault_text = [&](std::optional<std::string> const& message) {
        if (message)
            return fmt::format("command {} panicked with message {}", spec.name, *message);
        return fmt::format("command {} panicked", spec.name);
    };
    if (auto checked = run_checks(spec, *slot, payload, *args, fault_text); !checked)
        return CommandAnswer::error(std::move(checked).error());
    Call call {spec, origin, events, runtime};
    return to_answer(spec, guarded([&] { return slot->run(call, *args); }, fault_text));
}

namespace {

class OwnedDispatcher final : public CommandPort {
public:
    OwnedDispatcher(EventSink& events, platform::Machine const& machine)
        : m_runtime(std::make_unique<AsyncRuntime>())
    {
        // The registry is filled before it is moved in, because the dispatcher hands it out only
        // as const afterwards.
        HandlerRegistry handlers;
        register_all(handlers, machine);
        m_dispatcher = std::make_unique<Dispatcher>(events, *m_runtime, std::move(handlers));
    }
    ~OwnedDispatcher() override
    {
        // The runtime goes first: it ends the adapters and waits for their jobs,
        // which still use the handlers.
        m_runtime.reset();
    }

    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override
    {
        m_dispatcher->invoke(name, std::move(body), origin, std::move(reply));
    }

private:
    // Members are destroyed in reverse order, which would drop the dispatcher before the runtime;
    // this is why the destructor resets the runtime by hand.
    std::unique_ptr<AsyncRuntime> m_runtime;
    std::unique_ptr<Dispatcher> m_dispatcher;
};

}

std::unique_ptr<CommandPort> make_dispatcher(EventSink& events, platform::Machine const& machine)
{
    return std::make_unique<OwnedDispatcher>(events, machine);
}

std::unique_ptr<Dispatcher> make_dispatcher(EventSink& events, AsyncRuntime& runtime, platform::Machine const& machine)
{
    HandlerRegistry handlers;
    register_all(handlers, machine);
    return std::make_unique<Dispatcher>(events, runtime, std::move(handlers));
}

}
