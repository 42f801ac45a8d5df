/*
 * Connects the game commands to the games functions: detection, validation, launching, logs,
 * covers, import rules and the edits of the user's games. Most handlers only build a storage
 * context and pass their arguments on. The three edits that add, update or re-path a game also
 * pass a function that builds the view to answer with, which brings the library's mod details in
 * without the games functions having to call the library themselves.
 */
#include "commands/handlers.h"
#include "games/covers.h"
#include "games/import_rules.h"
#include "games/known_paths.h"
#include "games/launch.h"
#include "games/logs.h"
#include "games/user_games.h"
#include "games/validation.h"
#include "library/game_view.h"
#include "library/game_view.h"
#include "model/codecs.h"
#include "storage/storage_root.h"

namespace korvel::commands {

namespace {

// The machine and the storage root as they are at the time of the call.
storage::StorageContext context_of(platform::Machine const& machine)
{
    // Handlers call this inside their body and not at registration, so a storage root that changes
    // between two calls is picked up by the second.
    return storage::StorageContext::from(machine);
}

// Every edit of a game answers the game's view with mod details.
games::GameViewOf view_with_mod_details(storage::StorageContext const& context)
{
    // The returned function holds only a reference to `context`. It must not be kept beyond the
    // call that received it, and the caller's context has to live at least as long.
    return [&context](model::UserGame const& game) { return library::build_game_view(context, game); };
}

}

// The lambdas copy the machine, so they do not depend on the lifetime of this reference.
void register_games(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("detect_known_game_paths", [machine](Call&, model::DetectKnownGamePathsInput input) {
        return games::detect_known_game_paths(context_of(machine), input);
    });
    handlers.blocking("validate_game_setup",
        [machine](Call&, std::string game_id) { return games::validate_game_setup(context_of(machine), game_id); });
    handlers.blocking("launch_game", [machine](Call&, std::string game_id) { return games::launch_game(context_of(machine), game_id); });
    handlers.direct("get_log_dir_path", [machine](Call&) { return games::get_log_dir_path(context_of(machine)); });
    handlers.direct("open_log_dir", [machine](Call&) { return games::open_log_dir(context_of(machine)); });
    handlers.blocking("export_logs", [machine](Call&, std::string target_dir) { return games::export_logs(context_of(machine), target_dir); });
    handlers.direct("detect_game_cover", [machine](Call&, std::string install_dir) { return games::detect_game_cover(install_dir); });
    handlers.direct("save_import_rules", [machine](Call&, std::string game_id, model::ImportInstallRules rules) {
        return games::save_import_rules(context_of(machine), game_id, std::move(rules));
    });
    handlers.direct("add_user_game", [machine](Call&, model::AddUserGameInput input) {
        // Named as a local so that the edit and the view function work on one and the same
        // context, which lives until the edit has returned.
        auto const context = context_of(machine);
        return games::add_user_game(context, input, view_with_mod_details(context));
    });
    handlers.direct("update_user_game",
        [machine](Call&, model::UpdateUserGameInput input) {
            auto const context = context_of(machine);
            return games::update_user_game(context, input, view_with_mod_details(context));
        });
    handlers.direct("save_game_paths",
        [machine](Call&, std::string game_id, std::optional<std::string> game_path, std::optional<std::uint32_t> launch_level,
            std::optional<std::string> executable_hint, std::optional<std::string> install_dir,
            std::optional<std::string> mods_dir, std::optional<std::string> saves_dir) {
            // Gathers the separate arguments by position. Several neighbours are optional strings,
            // so swapping, say, `mods_dir` and `saves_dir` would still compile and store each
            // folder as the other. Absent values are passed on as absent, which leaves their
            // treatment to save_game_paths.
            games::GamePathsInput input {std::move(game_id), std::move(game_path), launch_level,
                std::move(executable_hint), std::move(install_dir), std::move(mods_dir), std::move(saves_dir)};
            auto const context = context_of(machine);
            return games::save_game_paths(context, input, view_with_mod_details(context));
        });
    handlers.blocking("remove_user_game", [machine](Call&, std::string game_id) { return games::remove_user_game(context_of(machine), game_id); });
    // Goes through the machine's opener and needs no storage context.
    handlers.direct("open_external_target", [machine](Call&, std::string target) { return games::open_external_target(*machine.opener, target); });
}

}
