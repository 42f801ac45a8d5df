#include "commands/handlers.h"
#include "library/game_mods.h"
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

Result<std::vector<model::ModListEntry>> game_mods(
    platform::Machine const& machine, Call const& call, std::string const& game_id, library::ModListDepth depth)
{
    library::ImportSetup setup;
    setup.context = storage::StorageContext::from(machine);
    setup.operation = std::string(call.spec.name);
    return library::get_game_mods(setup, game_id, depth);
}

}

void register_library(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("translate_text", [machine](Call&, std::string text) { return translate_text(machine, text); });
    // Readers: their sync takes the game's lock only when it is free.
    handlers.blocking("get_game_mods", [machine](Call& call, std::string game_id) {
        return game_mods(machine, call, game_id, library::ModListDepth::Quick);
    });
    handlers.blocking("get_game_mods_deep", [machine](Call& call, std::string game_id) {
        return game_mods(machine, call, game_id, library::ModListDepth::Deep);
    });
    handlers.blocking("update_mod_localization", [machine](Call&, model::UpdateModLocalizationInput input) {
        return library::update_mod_localization(storage::StorageContext::from(machine), input);
    });
}

}
