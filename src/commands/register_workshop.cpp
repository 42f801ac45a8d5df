// The Workshop page's commands: the Steam lookups, each one unlocked
// blocking task, the Workshop download, which answers at once and reports
// through its events, and the Steam login with its saved account.

#include "commands/handlers.h"
#include "workshop/steam_login.h"
#include "workshop/steam_lookups.h"
#include "workshop/workshop_download.h"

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
    // The page learns the task id from "workshop-task-started".
    handlers.direct("workshop_download",
        [machine](Call& call, model::WorkshopDownloadRequest request) -> Result<void> {
            TRY(workshop::start_workshop_download(workshop::workshop_task_services(machine, call.events), request));
            return {};
        });
    handlers.direct("workshop_cancel", [](Call&, std::string task_id) {
        workshop::workshop_cancel(workshop::workshop_jobs(), task_id);
    });
    // The login answers at once and reports through its events.
    handlers.direct("workshop_login_start",
        [machine](Call& call, std::string username, std::string password) -> Result<void> {
            return workshop::workshop_login_start(workshop::steam_login_services(machine, call.events), username, password);
        });
    handlers.direct("workshop_login_submit_code", [](Call&, std::string code) -> Result<void> {
        return workshop::workshop_login_submit_code(workshop::steam_guard_code_slot(), code);
    });
    handlers.direct("workshop_login_cancel", [](Call&) {
        workshop::workshop_login_cancel(workshop::workshop_jobs(), workshop::steam_guard_code_slot());
    });
    handlers.direct("workshop_login_status", [machine](Call&) -> Result<std::optional<std::string>> {
        return workshop::workshop_login_status(workshop::steamcmd_folder_places(machine));
    });
    handlers.direct("workshop_logout", [machine](Call&) -> Result<void> {
        return workshop::workshop_logout(workshop::workshop_jobs(), workshop::steamcmd_folder_places(machine));
    });
}

}
