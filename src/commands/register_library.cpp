#include "commands/handlers.h"
#include "library/game_mods.h"
#include "library/mod_analysis.h"
#include "library/mod_counts.h"
#include "library/mod_detail.h"
#include "library/mod_localization.h"
#include "library/mod_profile_store.h"
#include "library/mod_rename.h"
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

library::ImportSetup read_setup(platform::Machine const& machine, Call const& call)
{
    library::ImportSetup setup;
    setup.context = storage::StorageContext::from(machine);
    setup.operation = std::string(call.spec.name);
    return setup;
}

Result<std::vector<model::ModListEntry>> game_mods(
    platform::Machine const& machine, Call const& call, std::string const& game_id, library::ModListDepth depth)
{
    return library::get_game_mods(read_setup(machine, call), game_id, depth);
}

}

void register_library(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // Readers: their write steps (sync, migration, translated texts, the
    // conflicts file) give way while a writer holds the game.
    handlers.blocking("get_mod_detail", [machine](Call& call, std::string game_id, std::string file_name) {
        return library::get_mod_detail(read_setup(machine, call), game_id, file_name);
    });
    handlers.blocking("analyze_game_mods", [machine](Call& call, std::string game_id) {
        return library::analyze_game_mods(read_setup(machine, call), game_id);
    });
    handlers.blocking("get_mod_count_summary",
        [machine](Call&) { return library::get_mod_count_summary(storage::StorageContext::from(machine)); });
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

    // The frame holds the game's write lock around both, under the command's name.
    handlers.blocking(
        "rename_mod", [machine](Call&, std::string game_id, std::string file_name, std::string new_file_name) {
            return library::rename_mod(storage::StorageContext::from(machine), game_id, file_name, new_file_name);
        });
    handlers.blocking(
        "duplicate_mod", [machine](Call&, std::string game_id, std::string file_name, std::string new_file_name) {
            return library::duplicate_mod(storage::StorageContext::from(machine), game_id, file_name, new_file_name);
        });
}

}
