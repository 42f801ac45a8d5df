#pragma once

// The Steam sign-in through SteamCMD: a login thread that runs SteamCMD up to
// ten times, hands the user's Steam Guard code to the next run and reports to
// the page through its events; the saved account and its logout.
//
// The password and the code reach SteamCMD only through a private run script
// ("+runscript"), never through its arguments; SteamCMD's output is scrubbed
// of both before any of it reaches an event. The login is the "logging in"
// state of the one Workshop job state.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/command_port.h"
#include "base/json/json.h"
#include "base/result.h"
#include "platform/machine.h"
#include "workshop/steamcmd_run.h"
#include "workshop/steamcmd_tool.h"
#include "workshop/workshop_jobs.h"

namespace korvel::workshop {

inline constexpr char kLogoutBusyText[] = "有工坊任务进行中，请完成后再登出。";
inline constexpr char kLoginStageEvent[] = "workshop-login-stage";
inline constexpr char kLoginGuardEvent[] = "workshop-login-guard";
inline constexpr char kLoginDoneEvent[] = "workshop-login-done";
inline constexpr char kLoginErrorEvent[] = "workshop-login-error";

struct WorkshopLoginStage {
    std::string stage;
};
struct WorkshopLoginGuard {
    std::string mode; // "email" or "mobile"
    std::string message;
};
struct WorkshopLoginDone {
    std::string account;
};
struct WorkshopLoginError {
    std::string message;
};

json::RecordCodec<WorkshopLoginStage> const& json_codec(json::Tag<WorkshopLoginStage>);
json::RecordCodec<WorkshopLoginGuard> const& json_codec(json::Tag<WorkshopLoginGuard>);
json::RecordCodec<WorkshopLoginDone> const& json_codec(json::Tag<WorkshopLoginDone>);
json::RecordCodec<WorkshopLoginError> const& json_codec(json::Tag<WorkshopLoginError>);

// Where the user's Steam Guard code waits for the login thread. A code sent
// before the thread asks is dropped when it asks.
class SteamGuardCodeSlot {
public:
    // Before a code is asked for: forgets an earlier code and cancel.
    void clear();
    // Puts the code in (replacing one not yet taken) and wakes the thread.
    void submit(std::string code);
    // Ends the thread's wait without a code.
    void cancel();
    // Waits for a code; none after a cancel of the slot or once
    // `login_cancelled` answers true (looked at after every wake-up).
    std::optional<std::string> wait(std::function<bool()> const& login_cancelled);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_code;
    bool m_cancelled = false;
};

// The slot of the running program.
SteamGuardCodeSlot& steam_guard_code_slot();

// What a login reaches the machine and the page through. Copied into the login
// thread; `events`, `jobs` and `codes` must outlive it (the program's own do).
struct SteamLoginServices {
    EventSink* events = nullptr;
    WorkshopJobState* jobs = nullptr;
    SteamGuardCodeSlot* codes = nullptr;
    SteamcmdFolderPlaces places;
    std::vector<std::filesystem::path> search_dirs;
    std::function<std::optional<std::string>()> path_env;
    // The private folder the run scripts are written to.
    std::function<Result<std::filesystem::path>()> script_dir;
    ProcessFinder finder;
    uid_t user = 0;
    FileLayer* files = &platform::posix_file_layer();
    // A run is ended after `watchdog_ticks` pauses of `watchdog_tick`.
    std::chrono::milliseconds watchdog_tick {std::chrono::seconds(1)};
    int watchdog_ticks = 300;
    // A run without a code that shows no result or prompt in this time is ended.
    std::chrono::milliseconds answer_limit {std::chrono::seconds(20)};
    // Runs on that limit's thread before its pause (tests hold the limit until
    // the output they want has been read).
    std::function<void()> before_answer_limit;
    // After the sign-in's outcome SteamCMD may take this long to quit.
    std::chrono::milliseconds quit_limit {std::chrono::seconds(10)};
    // Before runs 2 to 10 SteamCMD is looked for every interval, at most `poll_limit` times.
    std::chrono::milliseconds poll_interval {std::chrono::seconds(2)};
    int poll_limit = 120;
};

SteamLoginServices steam_login_services(platform::Machine const& machine, EventSink& events);

// Checks the account and password and starts the login thread; answers
// before SteamCMD runs. The account is trimmed, the password used as given.
Result<void> workshop_login_start(SteamLoginServices const& services, std::string const& username,
    std::string const& password);
// Hands a Steam Guard code to the login thread (letters and digits only).
Result<void> workshop_login_submit_code(SteamGuardCodeSlot& codes, std::string const& code);
// Cancels the running login, if any; never fails.
void workshop_login_cancel(WorkshopJobState& jobs, SteamGuardCodeSlot& codes);

// The one last event of a login: "workshop-login-done" or "workshop-login-error".
struct LoginEnd {
    char const* event = nullptr;
    std::string payload;
};

// The body of the login thread; answers its last event, which the caller
// sends once it has given back the job state it holds.
LoginEnd workshop_login_thread(SteamLoginServices const& services, std::string const& account,
    std::string const& password);

// The saved account name, or none.
Result<std::optional<std::string>> workshop_login_status(SteamcmdFolderPlaces const& places);

// Forgets the saved account and SteamCMD's cached sign-in in the tool folder;
// refused while a Workshop job runs. Missing files are no error.
Result<void> workshop_logout(WorkshopJobState const& jobs, SteamcmdFolderPlaces const& places);

}
