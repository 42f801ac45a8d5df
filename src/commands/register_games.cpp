#include "commands/handlers.h"
#include "games/known_paths.h"
#include "model/game_answers.h"
#include "storage/storage_root.h"

namespace korvel::commands {

namespace {

// The machine and the storage root as they are at the time of the call.
storage::StorageContext machine()
{
    return storage::StorageContext::system();
}

}

void register_games(HandlerRegistry& handlers)
{
    handlers.blocking("detect_known_game_paths", [](Call&, model::DetectKnownGamePathsInput input) {
        return Output::json_text(model::serialize_detected_game_paths(games::detect_known_game_paths(machine(), input)));
    });
}

}
