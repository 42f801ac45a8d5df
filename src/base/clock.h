#pragma once

// Time as an injectable service: code that stamps records, names tasks by
// time or measures intervals takes a Clock&, so that tests can set the time
// and move it instead of sleeping.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Calendar time, for what is stored or shown (file times, task ids).
    virtual WallTime now() const = 0;
    // Monotonic time, for intervals and time limits.
    virtual SteadyTime steady_now() const = 0;
    // How far the local time of the machine's time zone is ahead of UTC at
    // `time`, for what is named or shown in local time.
    virtual std::chrono::seconds utc_offset(WallTime time) const = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
    // The C library's time zone (TZ, else the system's); none known: UTC.
    std::chrono::seconds utc_offset(WallTime time) const override;
};

// The process-wide real clock.
Clock& system_clock();

// A calendar date and time of day, as a person reads it.
struct CivilTime {
    int year = 1970;
    unsigned month = 1; // 1 to 12
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// `time` in the clock's local time, to the whole second.
CivilTime local_civil_time(Clock const& clock, Clock::WallTime time);

// Whole seconds since the Unix epoch on the system clock (0 before it).
std::uint64_t unix_now_secs();

// A file time in whole seconds since the Unix epoch; none before it.
std::optional<std::uint64_t> unix_seconds(std::filesystem::file_time_type time);

// Seconds since the Unix epoch as an ISO 8601 UTC text, "2023-11-14T22:13:20Z":
// the fraction of a second is dropped, the year has at least four digits. 0 or
// less (and a value that is no time at all: not finite, or beyond the calendar
// of 64-bit seconds) gives the empty text.
std::string unix_seconds_to_iso8601(double seconds);

}
