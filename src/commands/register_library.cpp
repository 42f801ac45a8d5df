#include "commands/handlers.h"
#include "library/mod_localization.h"
#include "library/mod_profile_store.h"
#include "library/mod_reorder.h"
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

    // The frame holds the game's write lock around the three writers.
    handlers.blocking("reorder_mods", [machine](Call&, std::string game_id, std::vector<std::string> ordered_file_names) {
        return library::reorder_mods(storage::StorageContext::from(machine), game_id, ordered_file_names);
    });
    handlers.blocking("save_mod_profile",
        [machine](Call&, std::string game_id, std::optional<std::string> name, std::vector<std::string> ordered_file_names) {
            return library::save_mod_profile(storage::StorageContext::from(machine), game_id, name, ordered_file_names);
        });
    handlers.blocking("delete_mod_profile", [machine](Call&, std::string game_id, std::string profile_id) {
        return library::delete_mod_profile(storage::StorageContext::from(machine), game_id, profile_id);
    });
    handlers.direct("list_mod_profiles", [machine](Call&, std::string game_id) {
        return library::list_mod_profiles(storage::StorageContext::from(machine), game_id);
    });
}

}
