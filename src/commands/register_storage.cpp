#include "commands/handlers.h"
#include "storage/legacy_storage.h"

namespace korvel::commands {

void register_storage(HandlerRegistry& handlers)
{
    handlers.direct("open_path_in_file_manager",
        [](Call&, std::string path) { return storage::open_path_in_file_manager(path); });
}

}
