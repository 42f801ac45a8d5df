#include "commands/handlers.h"
#include "deploy/persisted_conflicts.h"
#include "import/inspection.h"
#include "library/mod_export.h"
#include "library/mod_import.h"
#include "library/mod_update.h"
#include "model/codecs.h"

namespace korvel::commands {

namespace {

library::ImportSetup import_setup(platform::Machine const& machine, Call const& call)
{
    library::ImportSetup setup;
    setup.context = storage::StorageContext::from(machine);
    setup.operation = std::string(call.spec.name);
    return setup;
}

}

void register_import(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // A read of the source alone: no game lock, so it answers while an import
    // into the same game runs.
    handlers.blocking(
        "inspect_import_source", [machine](Call&, std::string source_path, std::optional<std::string> game_id) {
            auto context = storage::StorageContext::from(machine);
            import::InspectionSetup setup;
            setup.context = &context;
            return import::inspect_import_source(setup, source_path, game_id);
        });
    // The frame holds the game's write lock ("import_mod") around the body,
    // as import_mod_blocking does for a finished download.
    handlers.blocking("import_mod",
        [machine](Call& call, std::string game_id, std::string source_path, std::optional<model::ImportModOptions> options) {
            auto recompute = [machine](std::string const& id) {
                return deploy::recompute_persisted_conflicts_for(storage::StorageContext::from(machine), id);
            };
            return library::import_mod_then_recompute(
                import_setup(machine, call), game_id, source_path, options, recompute);
        });
    handlers.blocking("import_mod_batch",
        [machine](Call& call, std::string game_id, std::vector<model::ImportModBatchItemInput> requests) {
            return library::import_mod_batch(import_setup(machine, call), game_id, requests);
        });
    // A read of the mods folder: no game lock.
    handlers.blocking("export_enabled_mods",
        [machine](Call&, std::string game_id, std::string target_path, std::optional<std::vector<std::string>> selected) {
            return library::export_enabled_mods(storage::StorageContext::from(machine), game_id, target_path, selected);
        });
    // The frame holds the game's write lock ("update_mod_info") around the body.
    handlers.blocking("update_mod_info", [machine](Call& call, model::UpdateModInfoInput input) {
        return library::update_mod_info(import_setup(machine, call), input);
    });
}

}
