#pragma once

// One SteamCMD run that downloads one Workshop item, and the rules that turn
// what SteamCMD prints into stages, byte progress, log lines and an outcome.
// SteamCMD answers nothing a machine could read: everything rests on its
// console lines (English, or Chinese from a Chinese SteamCMD) and its exit
// status. The rules are pure functions, so they are tested without a process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/command_port.h"
#include "platform/streamed_process.h"
#include "workshop/steamcmd_tool.h"
#include "workshop/workshop_jobs.h"
#include "workshop/workshop_log.h"
#include "workshop/workshop_records.h"

namespace korvel::workshop {

struct SteamcmdRunOutcome {
    enum class Kind {
        Succeeded,
        Failed,
        Inconclusive,
        Cancelled,
    };
    Kind kind = Kind::Inconclusive;
    std::filesystem::path item_dir; // Succeeded
    WorkshopFailureCode code = WorkshopFailureCode::Other; // Failed
    std::string text; // Failed: the message; Inconclusive: the reason

    static SteamcmdRunOutcome succeeded(std::filesystem::path dir) { return {Kind::Succeeded, std::move(dir), {}, {}}; }
    static SteamcmdRunOutcome failed(WorkshopFailureCode code, std::string message)
    {
        return {Kind::Failed, {}, code, std::move(message)};
    }
    static SteamcmdRunOutcome inconclusive(std::string reason) { return {Kind::Inconclusive, {}, {}, std::move(reason)}; }
    static SteamcmdRunOutcome cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
    bool operator==(SteamcmdRunOutcome const&) const = default;
};

// A line of SteamCMD's self-update.
bool is_steamcmd_update_line(std::string_view line);
// The byte offset of the first "error (".
std::optional<std::size_t> find_error_marker(std::string_view text);

// The group that decides what a line of output does.
enum class LineGroup {
    SelfRestart,
    SelfUpdate,
    LoginFailure,
    Stage,
    ByteProgress,
    Success,
    DownloadFailure,
    Ignored,
};
LineGroup line_group(std::string_view line);

struct ByteProgress {
    double percent = 0;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool operator==(ByteProgress const&) const = default;
};
// "… progress: 12.34 (1234 / 10000)"; none unless every part reads.
std::optional<ByteProgress> parse_byte_progress(std::string_view line);

struct SteamcmdFailure {
    WorkshopFailureCode code = WorkshopFailureCode::Other;
    std::string message;
    bool operator==(SteamcmdFailure const&) const = default;
};
SteamcmdFailure classify_steamcmd_failure(std::string_view failure_line, bool with_account, std::int64_t app_id);

// What the lines of one run have shown so far.
struct RunObservations {
    std::optional<std::string> failure_line;
    bool success_seen = false;
    bool recognised = false;
    bool self_update_seen = false;
    bool restart_seen = false;
    // The folder the success line names.
    std::optional<std::string> reported_dir;
    std::int64_t last_whole_percent = -1;
};

struct LineEffects {
    // Entries of the "steamcmd" tag.
    std::vector<std::string> log;
    std::vector<WorkshopDownloadProgress> events;
};

// One trimmed, non-empty line of standard output.
LineEffects read_output_line(RunObservations& seen, std::string_view line, std::optional<std::string> const& account,
    std::string const& task_id);

// How the run ended, beside what its lines showed.
struct RunRecord {
    bool cancelled = false;
    // The exit code; a signal counts as 128 plus its number; none when unknown.
    std::optional<int> exit_code;
    std::filesystem::path item_dir;
    bool item_dir_exists = false;
    // An entry of the item folder was made or changed during this run.
    bool item_dir_written = false;
    // The folder the success line named, when it was not used for the item.
    std::optional<std::string> unused_reported_dir;
    bool with_account = false;
    std::int64_t app_id = 0;
};
SteamcmdRunOutcome end_of_run(RunObservations const& seen, RunRecord const& run);

// The folder of `Success. Downloaded item N to "FOLDER" (B bytes)`.
std::optional<std::string> reported_item_dir(std::string_view success_line);

// The reported folder when it lies below the tool folder and is reached
// without a link; none otherwise.
std::optional<std::filesystem::path> reported_dir_inside(
    std::filesystem::path const& tool_dir, std::string const& reported);

// "<tool>/steamapps/workshop/content/<app>/<item>".
std::filesystem::path workshop_item_dir(std::filesystem::path const& tool_dir, std::int64_t app_id, std::int64_t item_id);

// Once SteamCMD has printed a run's outcome it is asked to quit on standard
// input; one that stays (at its "Steam>" prompt, as it can after a failure) is
// ended with its tree after `limit`, so the run ends with its outcome.
class QuitAfterOutcome {
public:
    QuitAfterOutcome(platform::StreamedProcess& process, std::chrono::milliseconds limit);
    ~QuitAfterOutcome();
    QuitAfterOutcome(QuitAfterOutcome const&) = delete;
    QuitAfterOutcome& operator=(QuitAfterOutcome const&) = delete;

    // The first call sends "quit" and starts the limit; later calls do nothing.
    void ask();
    // The run is over: the limit kills nothing any more.
    void end();

private:
    platform::StreamedProcess& m_process;
    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_limit_thread;
};

// How long SteamCMD may take to quit after its outcome.
inline constexpr std::chrono::milliseconds kQuitLimit {std::chrono::seconds(10)};

struct SteamcmdRunContext {
    EventSink& events;
    WorkshopJobState& jobs;
    WorkshopLog const& log;
    std::chrono::milliseconds quit_limit = kQuitLimit;
};

struct SteamcmdRunRequest {
    SteamcmdProgram program;
    std::filesystem::path tool_dir;
    std::string task_id;
    std::int64_t app_id = 0;
    std::int64_t item_id = 0;
    std::optional<std::string> account;
};

// Runs SteamCMD to its end, a self-restart line or a cancel of the task.
SteamcmdRunOutcome workshop_run_steamcmd(SteamcmdRunContext const& context, SteamcmdRunRequest const& request);

}
