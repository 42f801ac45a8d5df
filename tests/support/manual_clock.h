#pragma once

// A clock that moves only when the test says so. Both faces move together;
// safe to read from the threads of the code under test. Its local time is UTC
// unless the test gives it another offset.

#include <chrono>
#include <mutex>

#include "base/clock.h"

namespace korvel::test {

class ManualClock final : public Clock {
public:
    // 2023-11-14 22:13:20 UTC, a fixed and unremarkable start.
    static constexpr std::chrono::milliseconds kStart {1'700'000'000'000};

    explicit ManualClock(WallTime start = WallTime(kStart))
        : m_wall(start)
    {
    }

    WallTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_wall;
    }
    SteadyTime steady_now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_steady;
    }

    std::chrono::seconds utc_offset(WallTime) const override
    {
        std::lock_guard lock(m_mutex);
        return m_utc_offset;
    }

    void set_utc_offset(std::chrono::seconds offset)
    {
        std::lock_guard lock(m_mutex);
        m_utc_offset = offset;
    }

    void advance(std::chrono::nanoseconds by)
    {
        std::lock_guard lock(m_mutex);
        m_wall += std::chrono::duration_cast<WallTime::duration>(by);
        m_steady += std::chrono::duration_cast<SteadyTime::duration>(by);
    }

    // Sets the calendar time alone, as a user changing the system time would;
    // monotonic time does not go back.
    void set_wall_time(WallTime to)
    {
        std::lock_guard lock(m_mutex);
        m_wall = to;
    }

private:
    mutable std::mutex m_mutex;
    WallTime m_wall;
    SteadyTime m_steady {};
    std::chrono::seconds m_utc_offset {0};
};

}
