#pragma once

// The log target of this area, defined once: files that each defined it for
// themselves could not share a unity batch (docs/decisions/0011).

#include <memory>

#include "base/log.h"

namespace korvel::browse {

inline std::shared_ptr<spdlog::logger> logger()
{
    return log::get("korvel_lib::browse");
}

} // namespace korvel::browse
