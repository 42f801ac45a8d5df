#pragma once

// The one log facility. Every module logs through a logger named after its
// target ("korvel_lib", "korvel_lib::mod_manager", ...) at level Info and
// above; all of them share the same sinks, in this order: the size-limited
// file logs/korvel.log once init_file_logging() ran, standard output, the
// page once the shell set its callback, and any sink added later (a test
// capture). Lines are English: "operation: key=value, key=value". Never log a
// secret.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/result.h"

namespace korvel::log {

inline constexpr std::size_t kMaxLogFileBytes = 5'242'880;
inline constexpr char kLogFileName[] = "korvel.log";

// The logger of one target; created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Starts writing "korvel.log" in `logs_dir` (created if missing); a second
// call moves the file to the new folder.
Result<void> init_file_logging(std::filesystem::path const& logs_dir);

// Adds a sink to every logger, present and future.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(spdlog::sink_ptr const& sink);

// One record as the page receives it.
struct PageLogRecord {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
};

// The page's sink forwards every record to this callback once the shell has
// set it (records before that are not kept). The callback may be called from
// any thread; whatever it logs itself is not forwarded again.
using PageLogCallback = std::function<void(PageLogRecord const&)>;
void set_page_callback(PageLogCallback callback);
void clear_page_callback();

}
