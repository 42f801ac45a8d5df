#include "commands/handlers.h"
#include "deploy/enable.h"
#include "deploy/environment.h"
#include "deploy/persisted_conflicts.h"
#include "import/inspection.h"
#include "library/integrated_pack.h"
#include "library/mod_export.h"
#include "library/mod_import.h"
#include "library/mod_sync.h"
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

library::IntegratedPackSetup integrated_pack_setup(platform::Machine const& machine)
{
    library::IntegratedPackSetup setup;
    setup.context = storage::StorageContext::from(machine);
    auto context = setup.context;
    // The frame already holds the game's write lock: the bodies, never their
    // locked command wrappers.
    setup.deployment.restore_environment = [context](model::GameView const& game) -> Result<void> {
        TRY(deploy::restore_game_environment(context, game));
        return {};
    };
    setup.deployment.enable_mod = [context](model::GameView const& game, std::filesystem::path const& mods_dir,
                                      std::string const& file_name) {
        return deploy::enable_mod_deployment(context, game, mods_dir, file_name);
    };
    // The quick reconciliation, without translation: nothing waits on the
    // network while the mods folder is being swapped.
    library::ImportSetup sync_setup;
    sync_setup.context = context;
    sync_setup.operation = "import_integrated_mod_pack";
    setup.sync = [sync_setup](std::string const& game_id, std::filesystem::path const& mods_dir) -> Result<void> {
        TRY(library::sync_existing_mods(sync_setup, game_id, mods_dir, library::SyncTranslation::Skip));
        return {};
    };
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
    handlers.blocking("import_integrated_mod_pack", [machine](Call&, std::string game_id, std::string source_path) {
        return library::import_integrated_mod_pack(integrated_pack_setup(machine), game_id, source_path);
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
