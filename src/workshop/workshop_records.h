#pragma once

// The Workshop download's failure codes and the payloads of its events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "model/command_inputs.h"

namespace korvel::workshop {

inline constexpr char kWorkshopTaskStartedEvent[] = "workshop-task-started";
inline constexpr char kWorkshopProgressEvent[] = "workshop-download-progress";
inline constexpr char kWorkshopDoneEvent[] = "workshop-download-done";
inline constexpr char kWorkshopErrorEvent[] = "workshop-download-error";

enum class WorkshopFailureCode {
    NeedSteamAccount,
    LoginRequired,
    NoPermission,
    Network,
    SteamcmdComponent,
    SessionExpired,
    Other,
};

// The `code` of the error event ("need-steam-account", ...).
std::string_view failure_code_name(WorkshopFailureCode code);
// Whether the page should offer the Steam login for this failure.
bool failure_needs_login(std::optional<WorkshopFailureCode> code);

struct WorkshopTaskStarted {
    std::string taskId;
    std::string name;
    std::optional<std::int64_t> appId;
    std::int64_t itemId = 0;
};

struct WorkshopDownloadProgress {
    std::string taskId;
    // None also for a value that is not finite.
    std::optional<double> percent;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::string stage;
    std::optional<std::string> detail;

    bool operator==(WorkshopDownloadProgress const&) const = default;
};

struct WorkshopDownloadDone {
    std::string taskId;
    std::string name;
    std::string itemDir;
    std::int64_t appId = 0;
    std::int64_t itemId = 0;
};

struct WorkshopDownloadError {
    std::string taskId;
    std::string message;
    std::optional<std::string> code;
    bool needsLogin = false;
    model::WorkshopDownloadRequest request;
};

json::RecordCodec<WorkshopTaskStarted> const& json_codec(json::Tag<WorkshopTaskStarted>);
json::RecordCodec<WorkshopDownloadProgress> const& json_codec(json::Tag<WorkshopDownloadProgress>);
json::RecordCodec<WorkshopDownloadDone> const& json_codec(json::Tag<WorkshopDownloadDone>);
json::RecordCodec<WorkshopDownloadError> const& json_codec(json::Tag<WorkshopDownloadError>);

// A progress event that only names a stage.
WorkshopDownloadProgress stage_progress(std::string task_id, std::string stage);

}
