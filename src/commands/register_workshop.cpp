// The Steam lookups of the Workshop page: each one unlocked blocking task.

#include "commands/handlers.h"
#include "workshop/steam_lookups.h"

namespace korvel::commands {

void register_workshop(HandlerRegistry& handlers, platform::Machine const& machine)
{
    // The store search waits up to its time limit, so it runs on the pool
    // and never holds up the commands called meanwhile.
    handlers.blocking("resolve_workshop_app_id",
        [machine](Call&, std::string name) -> Result<std::vector<workshop::SteamAppMatch>> {
            return workshop::search_steam_store(TRY(workshop::steam_context(machine)), name);
        });
    handlers.blocking(
        "workshop_item_detail",
        [](std::string const& input) -> Result<void> {
            if (!workshop::parse_workshop_item_id(input))
                return fail_text(workshop::kNoWorkshopItemIdText);
            return {};
        },
        [machine](Call&, std::string input) -> Result<workshop::WorkshopItemDetail> {
            auto id = workshop::parse_workshop_item_id(input);
            if (!id)
                return fail_text(workshop::kNoWorkshopItemIdText);
            return workshop::fetch_workshop_item_details(TRY(workshop::steam_context(machine)), *id);
        });
}

}
