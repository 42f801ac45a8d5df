#pragma once

// The Steam sign-in through SteamCMD: the saved account and its logout.

#include <optional>
#include <string>

#include "base/result.h"
#include "workshop/steamcmd_tool.h"
#include "workshop/workshop_jobs.h"

namespace korvel::workshop {

inline constexpr char kLogoutBusyText[] = "有工坊任务进行中，请完成后再登出。";

// The saved account name, or none.
Result<std::optional<std::string>> workshop_login_status(SteamcmdFolderPlaces const& places);

// Forgets the saved account and SteamCMD's cached sign-in in the tool folder;
// refused while a Workshop job runs. Missing files are no error.
Result<void> workshop_logout(WorkshopJobState const& jobs, SteamcmdFolderPlaces const& places);

}
