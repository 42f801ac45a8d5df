#pragma once

// A main-thread loop for hosts without a toolkit of their own: tasks and timed
// tasks posted from any thread run on the thread that calls run().

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace korvel::shell {

class TaskLoop {
public:
    using Clock = std::chrono::steady_clock;

    void post(std::function<void()> task);
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs tasks until quit(); answers the code given to quit().
    int run();
    void quit(int code);
    bool quitting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<Clock::time_point, std::function<void()>> m_timers;
    bool m_quit = false;
    int m_code = 0;
};

}
