#include "workshop/steam_login.h"

#include "platform/plain_files.h"
#include "workshop/saved_login.h"

namespace korvel::workshop {

Result<std::optional<std::string>> workshop_login_status(SteamcmdFolderPlaces const& places)
{
    return read_saved_login(TRY(steamcmd_tool_dir(places)));
}

Result<void> workshop_logout(WorkshopJobState const& jobs, SteamcmdFolderPlaces const& places)
{
    if (jobs.current() != WorkshopJob::Idle)
        return fail_text(kLogoutBusyText);
    auto const tool_dir = TRY(steamcmd_tool_dir(places));
    for (auto const* name : {"login.json", "config/config.vdf", "config/config.vdf.bak"})
        (void)platform::remove_file(tool_dir / name);
    return {};
}

}
