#include "commands/handlers.h"
#include "import/inspection.h"
#include "model/codecs.h"

namespace korvel::commands {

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
}

}
