#pragma once

// The one log facility. Every module logs through a logger named after its
// target ("korvel_lib", "korvel_lib::mod_manager", ...); all of them share the
// same sinks: standard output, the size-limited file logs/korvel.log once
// init_file_logging() ran, and any sink added later (the page, a test capture).
// Lines are English: "operation: key=value, key=value". Never log a secret.

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/result.h"

namespace korvel::log {

inline constexpr std::size_t kMaxLogFileBytes = 5'242'880;

// The logger of one target; created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Starts writing "korvel.log" in `logs_dir` (created if missing).
Result<void> init_file_logging(std::filesystem::path const& logs_dir);

// Adds a sink to every logger, present and future.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(spdlog::sink_ptr const& sink);

}
