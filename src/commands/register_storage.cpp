#include "commands/handlers.h"
#include "model/game_answers.h"
#include "model/mod_answers.h"
#include "storage/legacy_storage.h"
#include "storage/mod_manager_state.h"

namespace korvel::commands {

namespace {

// Resolved anew at every call: the environment and the settings file decide.
storage::StorageContext system_context()
{
    return storage::StorageContext::system();
}

Result<Output> mod_manager_state()
{
    auto state = TRY(storage::build_mod_manager_state(system_context()));
    return Output::json_text(model::serialize_mod_manager_state(state));
}

Result<Output> import_legacy_storage(std::string const& source_path)
{
    auto summary = TRY(storage::import_legacy_storage(system_context(), source_path));
    return Output::json_text(model::serialize_message_path_result({ summary.message, summary.path }));
}

}

void register_storage(HandlerRegistry& handlers)
{
    handlers.direct("open_path_in_file_manager",
        [](Call&, std::string path) { return storage::open_path_in_file_manager(path); });
    handlers.blocking("get_mod_manager_state", [](Call&) { return mod_manager_state(); });
    handlers.blocking("import_legacy_storage", [](Call&, std::string source_path) { return import_legacy_storage(source_path); });
}

}
