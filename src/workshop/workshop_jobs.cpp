#include "workshop/workshop_jobs.h"

namespace korvel::workshop {

bool WorkshopJobState::try_begin(WorkshopJob job, std::string task_id)
{
    std::lock_guard lock(m_mutex);
    if (m_job != WorkshopJob::Idle || job == WorkshopJob::Idle)
        return false;
    m_job = job;
    m_task_id = std::move(task_id);
    m_cancelled = false;
    m_process = nullptr;
    return true;
}

void WorkshopJobState::finish(std::function<void()> const& last_event)
{
    {
        std::lock_guard lock(m_mutex);
        m_job = WorkshopJob::Idle;
        m_task_id.clear();
        m_cancelled = false;
        m_process = nullptr;
        ++m_ending;
        m_changed.notify_all();
    }
    // Sent without the lock: whoever hears it may start the next job at once.
    if (last_event)
        last_event();
    // Notified under the lock: a waiter that sees the state idle may destroy it.
    std::lock_guard lock(m_mutex);
    --m_ending;
    m_changed.notify_all();
}

WorkshopJob WorkshopJobState::current() const
{
    std::lock_guard lock(m_mutex);
    return m_job;
}

void WorkshopJobState::request_cancel(std::string_view task_id)
{
    std::lock_guard lock(m_mutex);
    if (m_job != WorkshopJob::Downloading || task_id.empty() || task_id != m_task_id)
        return;
    m_cancelled = true;
    // cancel() only signals the waiting thread, which kills the tree, and
    // the lock keeps the process attached meanwhile.
    if (m_process)
        m_process->cancel();
    m_changed.notify_all();
}

bool WorkshopJobState::cancel_requested(std::string_view task_id) const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled && task_id == m_task_id;
}

bool WorkshopJobState::wait_for_cancel(std::string_view task_id, std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, duration, [&] { return m_cancelled && task_id == m_task_id; });
}

void WorkshopJobState::request_login_cancel()
{
    std::lock_guard lock(m_mutex);
    if (m_job != WorkshopJob::LoggingIn)
        return;
    m_cancelled = true;
    if (m_process)
        m_process->cancel();
    m_changed.notify_all();
}

bool WorkshopJobState::login_cancel_requested() const
{
    std::lock_guard lock(m_mutex);
    return m_job == WorkshopJob::LoggingIn && m_cancelled;
}

bool WorkshopJobState::wait_for_login_cancel(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, duration, [&] { return m_job == WorkshopJob::LoggingIn && m_cancelled; });
}

void WorkshopJobState::attach_process(std::string_view task_id, platform::StreamedProcess& process)
{
    std::lock_guard lock(m_mutex);
    if (task_id != m_task_id)
        return;
    m_process = &process;
    if (m_cancelled)
        process.cancel();
}

void WorkshopJobState::detach_process()
{
    std::lock_guard lock(m_mutex);
    m_process = nullptr;
}

bool WorkshopJobState::wait_idle(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_job == WorkshopJob::Idle && m_ending == 0; });
}

WorkshopJobState& workshop_jobs()
{
    // Never destroyed: a task thread may still be ending while the program exits.
    static auto* const state = new WorkshopJobState;
    return *state;
}

}
