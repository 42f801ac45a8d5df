/*
 * Turns clock readings and file times into Unix seconds, local civil time and ISO 8601 text in
 * UTC.
 */
#include "base/clock.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace korvel {

Clock& system_clock()
{
    static SystemClock instance;
    return instance;
}

// The offset in seconds east of UTC that holds at the given time, so summer time follows the date
// asked about. A failed conversion answers 0, which is UTC.
std::chrono::seconds SystemClock::utc_offset(WallTime time) const
{
    auto const seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::chrono::seconds {0};
    return std::chrono::seconds {local.tm_gmtoff};
}

CivilTime local_civil_time(Clock const& clock, Clock::WallTime time)
{
    using namespace std::chrono;
    // Flooring rounds times before 1970 to the earlier second and day, so the time of day cannot
    // be negative.
    auto const local = floor<seconds>(time) + clock.utc_offset(time);
    auto const day = floor<days>(local);
    year_month_day const date {day};
    hh_mm_ss const of_day {local - day};
    return CivilTime {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<unsigned>(of_day.hours().count()),
        static_cast<unsigned>(of_day.minutes().count()), static_cast<unsigned>(of_day.seconds().count())};
}

std::uint64_t unix_now_secs()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> unix_seconds(std::filesystem::file_time_type time)
{
    auto const system = std::chrono::file_clock::to_sys(time);
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    // Times before 1970 answer nullopt, whereas unix_now_secs() turns them into 0.
    if (seconds < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

std::string unix_seconds_to_iso8601(double seconds)
{
    // Far enough for any real time, and well inside what an int64 holds after the day arithmetic.
    constexpr double kLatest = 1e17;
    // Written as negations so that NaN, which fails every comparison, also gives the empty text.
    if (!(seconds > 0) || !(seconds < kLatest))
        return {};
    auto const days = static_cast<std::int64_t>(std::floor(seconds / 86400.0));
    auto const whole = static_cast<std::int64_t>(std::trunc(seconds));
    auto const of_day = ((whole % 86400) + 86400) % 86400;
    // Civil date from days since 1970-01-01, over 400-year eras counted from March.
    std::int64_t const z = days + 719468;
    // For 951782400 seconds, days is 11016 and z 730484, giving era 4, doe 146096, yoe 399, doy
    // 365 and mp 11: 2000-02-29.
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t const doe = z - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    std::int64_t const day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
    // next civil year.
    std::int64_t const month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, of_day / 3600, (of_day % 3600) / 60,
        of_day % 60);
}

}
