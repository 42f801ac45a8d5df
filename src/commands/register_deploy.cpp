/*
 * Connects the commands for install modes, stored conflicts, environment restore and the pure
 * baseline to the deploy functions. Each handler builds its storage context from the captured
 * machine when it is called, so no context is shared between calls. The commands that act on a
 * whole game first load its basic view, and an unknown or unreadable game stops them there. After
 * either kind of restore the stored conflicts are computed again.
 */
#include "commands/handlers.h"
#include "base/log.h"
#include "deploy/environment.h"
#include "deploy/install_modes.h"
#include "deploy/pure_baseline.h"
#include "games/game_view.h"
#include "deploy/persisted_conflicts.h"
#include "model/codecs.h"
#include "storage/storage_root.h"

namespace korvel::commands {

void register_deploy(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("set_mod_install_mode",
        [machine](Call&, std::string game_id, std::string mod_id, std::optional<std::string> mode) -> Result<Output> {
            // An absent mode is handed on as absent; its meaning is settled in
            // set_mod_install_mode.
            auto stored = TRY(deploy::set_mod_install_mode(storage::StorageContext::from(machine), game_id, mod_id, mode));
            return Output::encoded(stored);
        });
    handlers.direct("get_mod_install_modes", [machine](Call&) -> Result<Output> {
        auto modes = TRY(deploy::read_install_modes(storage::StorageContext::from(machine)));
        return Output::encoded(modes);
    });
    handlers.blocking("get_persisted_conflicts", [machine](Call&, std::string game_id) {
        return deploy::read_persisted_conflicts(storage::StorageContext::from(machine), game_id);
    });
    // The frame holds the game's write lock around the whole body, the
    // conflicts written afresh included; their failure never changes the answer.
    handlers.blocking("restore_game_environment", [machine](Call&, std::string game_id) -> Result<model::MessageResult> {
        auto context = storage::StorageContext::from(machine);
        auto game = TRY(games::load_game_view_basic(context, game_id));
        // A failed restore returns here, before the recompute, so the conflicts are not written
        // again for a restore that did not succeed.
        auto answer = TRY(deploy::restore_game_environment(context, game));
        if (auto recomputed = deploy::recompute_persisted_conflicts(context, game); !recomputed)
            log::get("korvel_lib::mod_manager")
                ->warn("persisted conflicts recompute failed: game_id={}, error={}", log::outside(game_id),
                    log::outside(recomputed.error()));
        return answer;
    });
    handlers.blocking("establish_pure_baseline", [machine](Call&, std::string game_id) -> Result<model::MessageResult> {
        auto context = storage::StorageContext::from(machine);
        auto game = TRY(games::load_game_view_basic(context, game_id));
        // Returns the answer directly: unlike the two restores, this command starts no recompute
        // of the conflicts.
        return deploy::establish_pure_baseline(context, game);
    });
    handlers.blocking("restore_pure_baseline", [machine](Call&, std::string game_id) -> Result<model::MessageResult> {
        auto context = storage::StorageContext::from(machine);
        auto game = TRY(games::load_game_view_basic(context, game_id));
        auto answer = TRY(deploy::restore_pure_baseline(context, game));
        // The answer is already held when the recompute starts, so an error there ends up as a
        // warning in the log and the page still gets the restore's result.
        if (auto recomputed = deploy::recompute_persisted_conflicts(context, game); !recomputed)
            log::get("korvel_lib::mod_manager")
                ->warn("persisted conflicts recompute failed: game_id={}, error={}", log::outside(game_id),
                    log::outside(recomputed.error()));
        return answer;
    });
}

}
