#include "ai/ai_sessions.h"
#include "ai/ai_settings.h"
#include "commands/handlers.h"
#include "model/command_inputs.h"
#include "storage/desktop_settings.h"

namespace korvel::commands {

void register_ai(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("ai_get_config", [machine](Call&) -> Result<Output> {
        return Output::encoded(TRY(ai::ai_config_view(storage::settings_places(machine))));
    });
    handlers.direct("ai_save_config", [machine](Call&, model::AiConfigInput input) -> Result<Output> {
        return Output::encoded(TRY(ai::save_ai_config(storage::settings_places(machine), input)));
    });
    handlers.direct("ai_reset", [](Call&, std::string session_id) { ai::ai_session_registry().reset(session_id); });
}

}
