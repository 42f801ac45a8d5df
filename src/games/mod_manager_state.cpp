/*
 * Gathers the page's state in one pass, from the folders and registry to the game summaries and
 * the runtime probe. A failed read ends the build at once, so the probe does not run for an answer
 * that cannot be given.
 */
#include "games/mod_manager_state.h"

#include "base/text/utf8.h"
#include "platform/runtime_diagnostics.h"
#include "storage/game_registry.h"
#include "games/game_view.h"

namespace korvel::games {

model::RuntimeDiagnostics probe_runtime_diagnostics(platform::Processes const& processes)
{
    return model::runtime_diagnostics_of(platform::list_dotnet_runtimes(processes));
}

Result<model::ModManagerState> build_mod_manager_state(storage::StorageContext const& context, RuntimeProbe const& probe)
{
    auto const app_data = TRY(storage::app_data_dir(context));
    auto const root = TRY(storage::resolve_storage_root(context));
    auto const games = TRY(storage::load_user_games(context));
    model::ModManagerState state;
    state.games = TRY(collect_game_summaries(context, games));
    state.app_data_dir = path_to_string(app_data);
    state.backup_dir = path_to_string(root / "backups");
    // An empty std::function throws when called, hence the test first.
    state.runtime_diagnostics = probe ? probe() : probe_runtime_diagnostics(*context.machine.processes);
    return state;
}

}
