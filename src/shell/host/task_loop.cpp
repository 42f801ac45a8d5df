/*
 * Runs queued tasks one at a time on the thread inside run(), which moves due timers into the same
 * queue that post() fills. One mutex guards the queue, the timers and the quit state.
 */
#include "shell/host/task_loop.h"

#include <utility>

namespace korvel::shell {

void TaskLoop::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskLoop::post_delayed(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_timers.emplace(Clock::now() + delay, std::move(task));
    }
    m_wake.notify_one();
}

int TaskLoop::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        auto now = Clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            // Due timers join the back of the queue, behind tasks already posted; timers with
            // equal times keep their posting order.
            m_tasks.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
        }
        if (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // Unlocked while the task runs, so that a task may itself post or call quit() without
            // deadlock.
            lock.unlock();
            task();
            lock.lock();
            // Goes back to the quit test after each task, so tasks still queued after quit() stay
            // unrun.
            continue;
        }
        if (m_timers.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_timers.begin()->first);
    }
    return m_code;
}

void TaskLoop::quit(int code)
{
    {
        std::lock_guard lock(m_mutex);
        // The first call decides the code; later ones change nothing.
        if (!m_quit)
            m_code = code;
        m_quit = true;
    }
    m_wake.notify_all();
}

bool TaskLoop::quitting() const
{
    std::lock_guard lock(m_mutex);
    return m_quit;
}

}
