/*
 * Opens the log for one task and writes its lines, stamped by the clock given to open(), which
 * must outlive the log. The size is looked at only in open(), so a task may push the file past the
 * limit, and the next open() moves it away.
 */
#include "workshop/workshop_log.h"

#include <fmt/format.h>

#include "platform/plain_files.h"

namespace korvel::workshop {

namespace fs = std::filesystem;

std::string local_timestamp_string(Clock const& clock)
{
    auto const now = clock.now();
    auto const since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto const local = local_civil_time(clock, now);
    // Year 0 marks a local time that could not be had.
    if (local.year == 0)
        return since_epoch < 0 ? std::string("unknown") : fmt::format("epoch+{}s", since_epoch);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.year, local.month, local.day, local.hour,
        local.minute, local.second);
}

WorkshopLog WorkshopLog::open(FileLayer& files, std::optional<fs::path> const& logs_dir, Clock const& clock)
{
    WorkshopLog log;
    log.m_clock = &clock;
    if (!logs_dir)
        return log;
    auto const file = *logs_dir / "workshop.log";
    auto info = files.lstat(file);
    // lstat does not follow links, so a "workshop.log" that is a symbolic link is not rotated. A
    // file of exactly 2,097,152 bytes stays too.
    if (info && info->type == FileType::Regular && info->size > kWorkshopLogRotateBytes) {
        auto const older = *logs_dir / "workshop.log.1";
        [[maybe_unused]] auto removed = files.unlink(older);
        [[maybe_unused]] auto renamed = files.rename(file, older);
    }
    log.m_path = file;
    return log;
}

void WorkshopLog::append(std::string_view tag, std::string_view text) const
{
    if (!m_path)
        return;
    [[maybe_unused]] auto written
        = platform::append_to_file(*m_path, fmt::format("[{}][{}] {}\n", local_timestamp_string(*m_clock), tag, text));
}

}
