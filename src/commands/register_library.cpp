#include "commands/handlers.h"
#include "library/mod_localization.h"
#include "library/translation.h"
#include "model/codecs.h"

namespace korvel::commands {

namespace {

// The settings and the service's address are read anew at every call.
Result<model::TranslateResult> translate_text(platform::Machine const& machine, std::string const& text)
{
    auto context = storage::StorageContext::from(machine);
    auto service = TRY(library::configured_translation_service());
    return library::translate_text(context, service, text);
}

}

void register_library(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("translate_text", [machine](Call&, std::string text) { return translate_text(machine, text); });
    handlers.blocking("update_mod_localization", [machine](Call&, model::UpdateModLocalizationInput input) {
        return library::update_mod_localization(storage::StorageContext::from(machine), input);
    });
}

}
