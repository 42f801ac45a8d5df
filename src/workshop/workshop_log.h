#pragma once

// The Workshop download's own log, "workshop.log" in the storage root's logs
// folder: one line per entry, "[<local time>][<tag>] <text>". Every entry
// opens the file, appends its whole line and closes it; a failed write is
// ignored, and a task without a logs folder writes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/file_layer.h"

namespace korvel::workshop {

inline constexpr std::uint64_t kWorkshopLogRotateBytes = 2'097'152;

// "2024-03-05 07:08:09" in the clock's local time; "epoch+<s>s" when the
// local time cannot be had, "unknown" before 1970.
std::string local_timestamp_string(Clock const& clock);

class WorkshopLog {
public:
    // The task's log in `logs_dir`, or none. A file beyond 2 MiB is moved to
    // "workshop.log.1" first (replacing it); when that fails the big file stays in use.
    static WorkshopLog open(FileLayer& files, std::optional<std::filesystem::path> const& logs_dir, Clock const& clock);

    bool enabled() const { return m_path.has_value(); }
    std::optional<std::filesystem::path> const& path() const { return m_path; }
    // tags: "result", "stage", "steamcmd", "stderr".
    void append(std::string_view tag, std::string_view text) const;

private:
    std::optional<std::filesystem::path> m_path;
    Clock const* m_clock = nullptr;
};

}
