#include "commands/handlers.h"
#include "library/empty_folders.h"
#include "library/orphan_cleanup.h"
#include "model/codecs.h"
#include "storage/storage_root.h"

namespace korvel::commands {

// The clean-up commands of the mod library: orphaned records and empty
// folders. Only the orphan clean-up takes the game's write lock (the frame
// holds it around the body); the scans and the folder removal are keyed by
// paths and check again right before they remove.
void register_library_cleanup(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("inspect_orphan_sidecars", [machine](Call&, std::string game_id) -> Result<Output> {
        auto scan = TRY(library::inspect_orphan_sidecars(storage::StorageContext::from(machine), game_id));
        return Output::encoded(scan);
    });
    handlers.blocking("cleanup_orphan_sidecars",
        [machine](Call&, std::string game_id, bool clean_game_root) -> Result<Output> {
            auto counts = TRY(library::cleanup_orphan_sidecars(
                storage::StorageContext::from(machine), game_id, clean_game_root));
            return Output::encoded(counts);
        });
    handlers.blocking("scan_empty_folders", [](Call&, std::string root_path) -> Result<Output> {
        auto found = TRY(library::scan_empty_folders(root_path));
        return Output::encoded(found);
    });
    handlers.blocking("scan_game_empty_folders", [machine](Call&, std::string game_id) -> Result<Output> {
        auto found = TRY(library::scan_game_empty_folders(storage::StorageContext::from(machine), game_id));
        return Output::encoded(found);
    });
    handlers.blocking("delete_empty_folders", [machine](Call&, std::vector<std::string> paths) -> Result<Output> {
        auto context = storage::StorageContext::from(machine);
        return Output::encoded(library::delete_empty_folders(*context.files, paths));
    });
}

}
