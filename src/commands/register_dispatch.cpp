#include <nlohmann/json.hpp>

#include "base/version.h"
#include "commands/app_summary.h"
#include "commands/handlers.h"

namespace korvel::commands {

nlohmann::ordered_json app_summary()
{
    nlohmann::ordered_json summary;
    summary["appName"] = kProductName;
    summary["appVersion"] = kVersion;
    summary["os"] = kPlatformOs;
    summary["arch"] = kPlatformArch;
    summary["debug"] = false;
    return summary;
}

void register_dispatch(HandlerRegistry& handlers)
{
    handlers.direct("get_app_summary", [](Call&) { return Output::json(app_summary()); });
}

}
