#include "base/clock.h"

namespace korvel {

Clock& system_clock()
{
    static SystemClock instance;
    return instance;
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
    if (seconds < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

}
