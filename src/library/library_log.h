#pragma once

// The log target most files of this area write to, defined once: files that
// each defined it for themselves could not share a unity batch
// (docs/decisions/0011). A file that writes to another target keeps its own
// logger() and compiles alone.

#include <memory>

#include "base/log.h"

namespace korvel::library {

// Looked up once: a target's logger lives as long as the program, and a sink
// added later reaches it too.
inline std::shared_ptr<spdlog::logger> const& logger()
{
    static auto const target = log::get("korvel_lib::mod_manager");
    return target;
}

} // namespace korvel::library
