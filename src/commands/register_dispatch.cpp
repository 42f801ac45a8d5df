/*
 * Answers the application summary from built-in constants and supplies the codec that turns it
 * into JSON.
 */
#include "base/version.h"
#include "commands/app_summary.h"
#include "commands/handlers.h"

namespace korvel::commands {

json::RecordCodec<AppSummary> const& json_codec(json::Tag<AppSummary>)
{
    using S = AppSummary;
    // Being static, the codec is built once, on the first call, and the returned reference stays
    // valid afterwards.
    static json::RecordCodec<S> const codec {"AppSummary", {
                                                               json::field("appName", &S::appName),
                                                               json::field("appVersion", &S::appVersion),
                                                               json::field("os", &S::os),
                                                               json::field("arch", &S::arch),
                                                               json::field("debug", &S::debug),
                                                           }};
    return codec;
}

AppSummary app_summary()
{
    // Fills AppSummary by position; reordering its members could put values under the wrong keys
    // without a compile error.
    return {kProductName, kVersion, std::string(kPlatformOs), std::string(kPlatformArch), false};
}

void register_dispatch(HandlerRegistry& handlers)
{
    handlers.direct("get_app_summary", [](Call&) { return app_summary(); });
}

}
