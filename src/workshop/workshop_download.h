#pragma once

// A Workshop download task: one item fetched by SteamCMD into the tool
// folder, on a thread of its own, reported to the page by events and ended by
// exactly one "workshop-download-done" or "workshop-download-error". It finds
// the item's game on the item's community page when the request lacks it,
// runs SteamCMD up to three times (a run that ends without a verdict, as
// after SteamCMD's self-update, is repeated once SteamCMD has gone away) and
// keeps "workshop.log". Only one Workshop job runs at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/command_port.h"
#include "base/result.h"
#include "model/command_inputs.h"
#include "platform/machine.h"
#include "workshop/steam_lookups.h"
#include "workshop/steamcmd_run.h"
#include "workshop/steamcmd_tool.h"
#include "workshop/workshop_jobs.h"

namespace korvel::workshop {

inline constexpr char kSteamcmdBusyText[] = "steamcmd 忙";
inline constexpr char kMissingItemIdText[] = "缺少工坊物品 ID。";
inline constexpr char kWorkshopCancelledText[] = "已取消工坊下载。";

// What a task reaches the machine and the page through. Copied into the task
// thread; `events` and `jobs` must outlive it (the program's own do).
struct WorkshopTaskServices {
    EventSink* events = nullptr;
    WorkshopJobState* jobs = nullptr;
    Clock const* clock = nullptr;
    SteamcmdFolderPlaces places;
    std::vector<std::filesystem::path> search_dirs;
    std::function<std::optional<std::string>()> path_env;
    std::function<Result<std::filesystem::path>()> logs_dir;
    std::function<Result<SteamContext>()> steam;
    ProcessFinder finder;
    uid_t user = 0;
    // Between attempts SteamCMD is looked for every interval, at most `poll_limit` times.
    std::chrono::milliseconds poll_interval {std::chrono::seconds(2)};
    int poll_limit = 120;
    // After its outcome SteamCMD may take this long to quit.
    std::chrono::milliseconds quit_limit = kQuitLimit;
    // Runs between the busy check and the claim of the job (tests lose the race there).
    std::function<void()> before_claim;
    FileLayer* files = &platform::posix_file_layer();
};

WorkshopTaskServices workshop_task_services(platform::Machine const& machine, EventSink& events);

// "ws-<ms since 1970>-<ns within the second mod 65521>".
std::string workshop_task_id(Clock const& clock);
// The request's name unless blank, else "工坊物品 #<item id>".
std::string workshop_display_name(model::WorkshopDownloadRequest const& request);

// The item's app id from its community page, by the first marker that gives one.
Result<std::int64_t> lookup_workshop_app_id(SteamContext const& context, std::int64_t item_id);
// The same rule on a page's text.
std::optional<std::int64_t> app_id_from_page(std::string_view page);

// Starts the task and answers its id, or refuses with an error event and
// the answer text.
Result<std::string> start_workshop_download(WorkshopTaskServices const& services,
    model::WorkshopDownloadRequest const& request);

// Cancels the task `task_id` if it is the running one; never fails.
void workshop_cancel(WorkshopJobState& jobs, std::string_view task_id);

}
