#include <memory>

#include "ai/ai_chat_loop.h"
#include "ai/ai_sessions.h"
#include "ai/ai_settings.h"
#include "ai/ai_tools.h"
#include "ai/ai_turns.h"
#include "commands/handlers.h"
#include "model/command_inputs.h"
#include "net/endpoints.h"
#include "storage/desktop_settings.h"
#include "storage/storage_root.h"

namespace korvel::commands {

namespace {

// The read tools the model may call; each fills its entry as it lands.
ai::AiReadToolRunner const& ai_read_tools()
{
    static ai::AiReadToolRunner const runner;
    return runner;
}

Result<ai::AiChatEndpoint> ai_chat_endpoint(platform::Machine const& machine)
{
    auto endpoints = TRY(net::load_endpoints(machine));
    ai::AiChatEndpoint endpoint;
    endpoint.api_origin = net::deepseek_api_url(endpoints);
    endpoint.console_host = ai::url_host(net::deepseek_platform_url(endpoints));
    if (endpoints.caFile)
        endpoint.ca_file = *endpoints.caFile;
    return endpoint;
}

asio::awaitable<Result<Output>> ai_chat_command(platform::Machine machine, Call& call,
    std::optional<std::string> session_id, std::string message, std::vector<std::string> images)
{
    auto& pool = call.runtime->blocking();
    auto load = [machine] { return ai_chat_endpoint(machine); };
    auto loaded = co_await run_blocking(pool, std::move(load));
    if (!loaded.finished())
        co_return fail_text(loaded.failure_text());
    if (!loaded.value())
        co_return Failure(std::move(loaded.value()).error());
    auto storage = storage::StorageContext::from(machine);
    ai::AiChatContext context {ai::ai_session_registry(machine), call.events, pool, storage::settings_places(machine),
        std::move(*loaded.value()), ai::ai_tool_definitions("open_log_dir"), ai_read_tools(),
        [storage] { return storage::storage_logs_dir(storage); }, *machine.clock};
    auto ran = co_await ai::run_ai_chat(context, ai::ai_session_turns(), std::move(session_id), std::move(message),
        std::move(images));
    if (!ran)
        co_return Failure(std::move(ran).error());
    co_return Output::encoded(*ran);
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
    handlers.awaited("ai_chat",
        [machine](Call& call, std::optional<std::string> session_id, std::string message,
            std::optional<std::vector<std::string>> images) {
            return ai_chat_command(machine, call, std::move(session_id), std::move(message),
                std::move(images).value_or(std::vector<std::string> {}));
        });
}

}
