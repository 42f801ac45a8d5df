/*
 * Registers the AI commands and builds what they run on. A chat turn and a confirmation take the
 * same path: the endpoint and the tool services are loaded on the blocking pool, a chat context is
 * put together from them, and the coroutine awaits the AI function and encodes its answer. The
 * connection test needs only an endpoint and a key, so it skips the tool services and runs two
 * blocking tasks in turn. The configuration and session commands answer directly, from the
 * settings places or the session registry that belongs to the machine.
 */
#include <memory>

#include "ai/ai_chat_loop.h"
#include "ai/ai_confirm.h"
#include "ai/ai_connection_test.h"
#include "ai/ai_sessions.h"
#include "ai/ai_settings.h"
#include "ai/ai_tool_run.h"
#include "ai/ai_tools.h"
#include "ai/ai_turns.h"
#include "base/text/unicode.h"
#include "catalog/nexus_client.h"
#include "commands/download_services.h"
#include "commands/handlers.h"
#include "model/command_inputs.h"
#include "net/endpoints.h"
#include "storage/desktop_settings.h"
#include "storage/storage_root.h"
#include "workshop/workshop_download.h"

namespace korvel::commands {

namespace {

// Goes both into the tool services and into the tool definitions handed to the chat, so the two
// agree on the name.
constexpr char kOpenLogDirTool[] = "open_log_dir";
// A switch the model asks for takes the game's lock as the page's toggle does.
constexpr char kToggleOperation[] = "toggle_mod_enabled";

// The services of one chat or confirmation, with the download service they
// point at.
struct AiToolParts {
    // Declared before `services` because members are destroyed in reverse order: the starter
    // inside `services` is made from this object and has to go first.
    std::unique_ptr<downloads::BackgroundDownloadService> downloads;
    ai::AiToolServices services;
};

// A catalog context that cannot be loaded ends the call before any download service is made. The
// result keeps the address of `events`, so the sink has to outlive each holder of the services.
Result<std::shared_ptr<ai::AiToolServices const>> ai_tool_services(
    platform::Machine const& machine, EventSink& events, AsyncRuntime& runtime)
{
    auto catalog_context = TRY(catalog::catalog_context(machine));
    auto parts = std::make_shared<AiToolParts>();
    parts->downloads = make_background_downloads(runtime, machine, events);
    auto& services = parts->services;
    services.storage = storage::StorageContext::from(machine);
    // The two lambdas hold their own copy of the machine and build a fresh context at each call,
    // so they stay usable after this function's reference is gone.
    services.catalog = [machine] { return catalog::catalog_context(machine); };
    services.steam = [machine] { return workshop::steam_context(machine); };
    services.nexus = {services.storage, catalog_context, ai::background_download_starter(*parts->downloads), &events,
        net::nexus_web_url(catalog_context.endpoints)};
    services.workshop = workshop::workshop_task_services(machine, events);
    services.mods = library::ModBatchContext::from(machine);
    services.open_log_dir_tool = kOpenLogDirTool;
    services.toggle_operation = kToggleOperation;
    // This shared pointer points at `services` but owns the whole AiToolParts. Whoever holds the
    // services thereby keeps the download service alive too; a pointer owning only `services`
    // would leave the download starter with a destroyed object.
    return std::shared_ptr<ai::AiToolServices const>(parts, &parts->services);
}

Result<ai::AiChatEndpoint> ai_chat_endpoint(platform::Machine const& machine)
{
    auto endpoints = TRY(net::load_endpoints(machine));
    ai::AiChatEndpoint endpoint;
    endpoint.api_origin = net::deepseek_api_url(endpoints);
    endpoint.console_host = ai::url_host(net::deepseek_platform_url(endpoints));
    // Without a configured file, `ca_file` keeps the default of AiChatEndpoint.
    if (endpoints.caFile)
        endpoint.ca_file = *endpoints.caFile;
    return endpoint;
}

// What a chat turn or a confirmation reaches, loaded on the pool.
struct AiCommandParts {
    ai::AiChatEndpoint endpoint;
    std::shared_ptr<ai::AiToolServices const> services;
};

// The machine comes in by reference although this is a coroutine. That holds because both callers
// await it at once and own their machine in their own frame.
asio::awaitable<Result<AiCommandParts>> load_ai_parts(platform::Machine const& machine, Call& call)
{
    // The task copies the machine but refers to `call`, so the Call has to stay alive until the
    // pool has finished with it.
    auto load = [machine, &call]() -> Result<AiCommandParts> {
        auto endpoint = TRY(ai_chat_endpoint(machine));
        auto services = TRY(ai_tool_services(machine, call.events, *call.runtime));
        return AiCommandParts {std::move(endpoint), std::move(services)};
    };
    auto loaded = co_await run_blocking(call.runtime->blocking(), std::move(load));
    // Two kinds of failure are kept apart: a task that did not finish gives its failure text here,
    // while an error returned by the task itself travels on inside the value below.
    if (!loaded.finished())
        co_return fail_text(loaded.failure_text());
    co_return std::move(loaded.value());
}

// Callers keep `parts`, `read_tools` and the machine in their coroutine frame until the awaited
// run ends, so anything the context refers to remains valid.
ai::AiChatContext ai_chat_context(platform::Machine const& machine, Call& call, AiCommandParts& parts,
    ai::AiReadToolRunner const& read_tools)
{
    auto storage = storage::StorageContext::from(machine);
    return {ai::ai_session_registry(machine), call.events, call.runtime->blocking(), storage::settings_places(machine),
        parts.endpoint, ai::ai_tool_definitions(kOpenLogDirTool), read_tools,
        [storage] { return storage::storage_logs_dir(storage); }, *machine.clock};
}

// Takes the machine and the arguments by value, so the coroutine frame owns them across each
// suspension. Only `call` is borrowed and must outlive the run.
asio::awaitable<Result<Output>> ai_chat_command(platform::Machine machine, Call& call,
    std::optional<std::string> session_id, std::string message, std::vector<std::string> images)
{
    auto loaded = co_await load_ai_parts(machine, call);
    if (!loaded)
        co_return Failure(std::move(loaded).error());
    auto read_tools = ai::ai_read_tool_runner(loaded->services);
    auto context = ai_chat_context(machine, call, *loaded, read_tools);
    auto ran = co_await ai::run_ai_chat(context, ai::ai_session_turns(), std::move(session_id), std::move(message),
        std::move(images));
    if (!ran)
        co_return Failure(std::move(ran).error());
    co_return Output::encoded(*ran);
}

asio::awaitable<Result<Output>> ai_confirm_command(platform::Machine machine, Call& call, std::string session_id,
    bool approved)
{
    auto loaded = co_await load_ai_parts(machine, call);
    if (!loaded)
        co_return Failure(std::move(loaded).error());
    auto read_tools = ai::ai_read_tool_runner(loaded->services);
    auto context = ai_chat_context(machine, call, *loaded, read_tools);
    ai::AiConfirmContext confirm {context, ai::ai_session_turns(),
        [services = loaded->services](std::string const& tool, nlohmann::json const& arguments) {
            return ai::execute_ai_write_tool(*services, tool, arguments);
        }};
    auto answered = co_await ai::ai_confirm(confirm, std::move(session_id), approved);
    if (!answered)
        co_return Failure(std::move(answered).error());
    co_return Output::encoded(*answered);
}

asio::awaitable<Result<Output>> ai_test_connection_command(platform::Machine machine, Call& call,
    std::optional<std::string> key_override)
{
    auto& pool = call.runtime->blocking();
    // Put in front of the failure text when a pool task did not finish. Errors that the tasks
    // return themselves are passed on without it.
    auto lead = std::string(call.spec.lead);
    auto prepare = [machine, key_override = std::move(key_override)]() -> Result<std::pair<ai::AiChatEndpoint, std::string>> {
        auto endpoint = TRY(ai_chat_endpoint(machine));
        // Changes only this local endpoint; chat turns build their own and keep their timeout.
        endpoint.timeout = ai::kAiConnectionTestTimeout;
        // A given key is trimmed and wins over the stored one, so " abc " tests "abc" without a
        // look at the settings. A missing key or one of blanks alone, such as "  ", ends up empty
        // and the stored key is required instead.
        auto key = key_override ? trim_text(*key_override) : std::string();
        if (key.empty())
            key = TRY(ai::require_ai_api_key(storage::settings_places(machine), endpoint.console_host));
        return std::pair {std::move(endpoint), std::move(key)};
    };
    auto prepared = co_await run_blocking(pool, std::move(prepare));
    if (!prepared.finished())
        co_return fail("{}{}", lead, prepared.failure_text());
    if (!prepared.value())
        co_return Failure(std::move(prepared.value()).error());
    // The endpoint and key move into the closure, so the second task owns what it reads.
    auto test = [parts = std::move(*prepared.value())] {
        return ai::ai_connection_test_blocking(parts.first, parts.second);
    };
    auto tested = co_await run_blocking(pool, std::move(test));
    if (!tested.finished())
        co_return fail("{}{}", lead, tested.failure_text());
    if (!tested.value())
        co_return Failure(std::move(tested.value()).error());
    co_return Output::encoded(*tested.value());
}

}

void register_ai(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("ai_get_config", [machine](Call&) -> Result<Output> {
        return Output::encoded(TRY(ai::ai_config_view(storage::settings_places(machine))));
    });
    handlers.direct("ai_save_config", [machine](Call&, model::AiConfigInput input) -> Result<Output> {
        return Output::encoded(TRY(ai::save_ai_config(storage::settings_places(machine), input)));
    });
    handlers.direct("ai_reset", [machine](Call&, std::string session_id) { ai::ai_session_registry(machine).reset(session_id); });
    handlers.direct("ai_stop_waiting",
        [machine](Call&, std::string session_id) { ai::ai_session_registry(machine).stop_turn(session_id); });
    // The lambda is no coroutine itself: it passes a copy of its machine into ai_chat_command,
    // whose frame then owns it. Absent images become an empty list, while an absent session id is
    // passed on as absent.
    handlers.awaited("ai_chat",
        [machine](Call& call, std::optional<std::string> session_id, std::string message,
            std::optional<std::vector<std::string>> images) {
            return ai_chat_command(machine, call, std::move(session_id), std::move(message),
                std::move(images).value_or(std::vector<std::string> {}));
        });
    handlers.awaited("ai_confirm", [machine](Call& call, std::string session_id, bool approved) {
        return ai_confirm_command(machine, call, std::move(session_id), approved);
    });
    handlers.awaited("ai_test_connection", [machine](Call& call, std::optional<std::string> key_override) {
        return ai_test_connection_command(machine, call, std::move(key_override));
    });
}

}
