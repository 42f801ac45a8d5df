#pragma once

// The log target most files of this area write to, defined once: files that
// each defined it for themselves could not share a unity batch
// (docs/decisions/0011). A file that writes to another target keeps its own
// logger() and compiles alone.

#include <memory>

#include "base/log.h"

namespace korvel::import {

inline std::shared_ptr<spdlog::logger> logger()
{
    return log::get("korvel_lib::mod_manager");
}

} // namespace korvel::import
