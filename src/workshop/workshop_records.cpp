/*
 * Turns the download's outcomes into what the page receives: text names for failure codes, the
 * choice of failures that call for a login, and JSON codecs for the event payloads. Each codec is
 * a static built on its first use and then returned by reference. The quoted field names are the
 * page's contract: a member can be renamed freely, but a changed string changes the event.
 */
#include "workshop/workshop_records.h"

#include <cmath>

namespace korvel::workshop {

// The views point at string literals, so they stay valid for the whole program. With no default
// case, a compiler that checks switches over enums can point out a new code without a name;
// `Other` and values outside the enum get the last return.
std::string_view failure_code_name(WorkshopFailureCode code)
{
    switch (code) {
    case WorkshopFailureCode::NeedSteamAccount:
        return "need-steam-account";
    case WorkshopFailureCode::LoginRequired:
        return "login-required";
    case WorkshopFailureCode::NoPermission:
        return "no-permission";
    case WorkshopFailureCode::Network:
        return "network";
    case WorkshopFailureCode::SteamcmdComponent:
        return "steamcmd-component";
    case WorkshopFailureCode::SessionExpired:
        return "session-expired";
    case WorkshopFailureCode::Other:
        break;
    }
    return "other";
}

// No code means no login. SessionExpired, for example, gives true, while NoPermission and Network
// give false.
bool failure_needs_login(std::optional<WorkshopFailureCode> code)
{
    return code
        && (*code == WorkshopFailureCode::NeedSteamAccount || *code == WorkshopFailureCode::LoginRequired
            || *code == WorkshopFailureCode::SessionExpired);
}

// appId is copied from the request and may be none here; the done event carries the one settled
// later.
json::RecordCodec<WorkshopTaskStarted> const& json_codec(json::Tag<WorkshopTaskStarted>)
{
    using R = WorkshopTaskStarted;
    static json::RecordCodec<R> const codec {"WorkshopTaskStarted", {
                                                                        json::field("taskId", &R::taskId),
                                                                        json::field("name", &R::name),
                                                                        json::field("appId", &R::appId),
                                                                        json::field("itemId", &R::itemId),
                                                                    }};
    return codec;
}

// percent and detail may both be none, and neither is marked omit_when_none(), unlike `code` in
// the error record.
json::RecordCodec<WorkshopDownloadProgress> const& json_codec(json::Tag<WorkshopDownloadProgress>)
{
    using R = WorkshopDownloadProgress;
    static json::RecordCodec<R> const codec {"WorkshopDownloadProgress", {
                                                                             json::field("taskId", &R::taskId),
                                                                             json::field("percent", &R::percent),
                                                                             json::field("received", &R::received),
                                                                             json::field("total", &R::total),
                                                                             json::field("stage", &R::stage),
                                                                             json::field("detail", &R::detail),
                                                                         }};
    return codec;
}

// itemDir is already text when it gets here, and appId is positive, from the request or from the
// item page.
json::RecordCodec<WorkshopDownloadDone> const& json_codec(json::Tag<WorkshopDownloadDone>)
{
    using R = WorkshopDownloadDone;
    static json::RecordCodec<R> const codec {"WorkshopDownloadDone", {
                                                                         json::field("taskId", &R::taskId),
                                                                         json::field("name", &R::name),
                                                                         json::field("itemDir", &R::itemDir),
                                                                         json::field("appId", &R::appId),
                                                                         json::field("itemId", &R::itemId),
                                                                     }};
    return codec;
}

// `code` is left out for refusals, cancels and other failures recorded without one, so a reader
// must cope without it. The request goes along as it was received, even when it has no app id.
json::RecordCodec<WorkshopDownloadError> const& json_codec(json::Tag<WorkshopDownloadError>)
{
    using R = WorkshopDownloadError;
    static json::RecordCodec<R> const codec {"WorkshopDownloadError", {
                                                                          json::field("taskId", &R::taskId),
                                                                          json::field("message", &R::message),
                                                                          json::field("code", &R::code).omit_when_none(),
                                                                          json::field("needsLogin", &R::needsLogin),
                                                                          json::field("request", &R::request),
                                                                      }};
    return codec;
}

WorkshopDownloadProgress stage_progress(std::string task_id, std::string stage)
{
    // Filled by position, so the order must follow the struct: taskId, percent, received, total,
    // stage, detail. The two strings would compile just as well swapped.
    return {std::move(task_id), std::nullopt, 0, 0, std::move(stage), std::nullopt};
}

}
