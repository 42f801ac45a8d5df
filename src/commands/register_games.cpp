#include "commands/handlers.h"
#include "games/covers.h"
#include "games/import_rules.h"
#include "games/known_paths.h"
#include "games/launch.h"
#include "games/logs.h"
#include "games/user_games.h"
#include "games/validation.h"
#include "library/game_view.h"
#include "model/codecs.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/storage_root.h"

namespace korvel::commands {

namespace {

// The machine and the storage root as they are at the time of the call.
storage::StorageContext machine()
{
    return storage::StorageContext::system();
}

// Every edit of a game answers the game's view with mod details.
games::GameViewOf view_with_mod_details(storage::StorageContext const& context)
{
    return [&context](model::UserGame const& game) { return library::build_game_view(context, game); };
}

}

void register_games(HandlerRegistry& handlers)
{
    handlers.blocking("detect_known_game_paths", [](Call&, model::DetectKnownGamePathsInput input) {
        return Output::json_text(model::serialize_detected_game_paths(games::detect_known_game_paths(machine(), input)));
    });
    handlers.blocking("validate_game_setup", [](Call&, std::string game_id) -> Result<Output> {
        return Output::json_text(model::serialize_game_setup_check(TRY(games::validate_game_setup(machine(), game_id))));
    });
    handlers.blocking("launch_game", [](Call&, std::string game_id) -> Result<Output> {
        return Output::json_text(model::serialize_launch_result(TRY(games::launch_game(machine(), game_id))));
    });
    handlers.direct("get_log_dir_path", [](Call&) -> Result<Output> {
        return Output::json(nlohmann::json(TRY(games::get_log_dir_path(machine()))));
    });
    handlers.direct("open_log_dir", [](Call&) { return games::open_log_dir(machine()); });
    handlers.blocking("export_logs", [](Call&, std::string target_dir) -> Result<Output> {
        return Output::json_text(model::serialize_message_path_result(TRY(games::export_logs(machine(), target_dir))));
    });
    handlers.direct("detect_game_cover", [](Call&, std::string install_dir) -> Result<Output> {
        auto found = TRY(games::detect_game_cover(install_dir));
        return Output::json(found ? nlohmann::json(*found) : nlohmann::json());
    });
    handlers.direct("save_import_rules", [](Call&, std::string game_id, model::ImportInstallRules rules) -> Result<Output> {
        return Output::json_text(json::write_compact(TRY(games::save_import_rules(machine(), game_id, std::move(rules)))));
    });
    handlers.direct("add_user_game", [](Call&, model::AddUserGameInput input) -> Result<Output> {
        auto const context = machine();
        return Output::json_text(model::game_view_to_json(TRY(games::add_user_game(context, input, view_with_mod_details(context)))));
    });
    handlers.direct("update_user_game", [](Call&, model::UpdateUserGameInput input) -> Result<Output> {
        auto const context = machine();
        return Output::json_text(model::game_view_to_json(TRY(games::update_user_game(context, input, view_with_mod_details(context)))));
    });
    handlers.direct("save_game_paths",
        [](Call&, std::string game_id, std::optional<std::string> game_path, std::optional<std::uint32_t> launch_level,
            std::optional<std::string> executable_hint, std::optional<std::string> install_dir,
            std::optional<std::string> mods_dir, std::optional<std::string> saves_dir) -> Result<Output> {
            games::GamePathsInput input {std::move(game_id), std::move(game_path), launch_level,
                std::move(executable_hint), std::move(install_dir), std::move(mods_dir), std::move(saves_dir)};
            auto const context = machine();
            return Output::json_text(model::game_view_to_json(TRY(games::save_game_paths(context, input, view_with_mod_details(context)))));
        });
    handlers.blocking("remove_user_game", [](Call&, std::string game_id) -> Result<Output> {
        return Output::json_text(model::serialize_message_path_result(TRY(games::remove_user_game(machine(), game_id))));
    });
    handlers.direct("open_external_target", [](Call&, std::string target) { return games::open_external_target(target); });
}

}
