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

}
