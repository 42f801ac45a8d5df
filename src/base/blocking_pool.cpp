/*
 * Runs queued jobs on detached threads that start on demand and end after idling. submit() and the
 * workers meet at one mutex that guards the queue and the counters. shutdown() cancels what is
 * queued, then waits for the thread count to reach zero, which takes the place of joining. Jobs
 * are called with the mutex released, so they may call back into the pool.
 */
#include "base/blocking_pool.h"

#include <thread>

#include <fmt/format.h>

namespace korvel {

BlockingPool::BlockingPool()
    : BlockingPool(Options {})
{
}

BlockingPool::BlockingPool(Options options)
    : m_options(options)
{
}

BlockingPool::~BlockingPool()
{
    shutdown();
}

void BlockingPool::shutdown()
{
    std::deque<Job> dropped;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        // Swapped out so the cancelled jobs can be called after the lock is dropped.
        dropped.swap(m_queue);
        m_wake.notify_all();
    }
    for (auto& job : dropped)
        job(true);
    std::unique_lock lock(m_mutex);
    m_all_exited.wait(lock, [&] { return m_threads == 0; });
}

void BlockingPool::submit(Job job)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        job(true);
        return;
    }
    // The count below includes this job: with one idle worker and two queued jobs, a new thread
    // starts.
    m_queue.push_back(std::move(job));
    // Each idle worker takes one queued job; when there are more jobs than idle
    // workers, a new worker starts rather than letting the job wait.
    if (m_idle >= m_queue.size() || m_threads >= m_options.max_threads) {
        m_wake.notify_one();
        return;
    }
    // Counted before the thread exists, so shutdown() cannot miss a worker that is still starting.
    ++m_threads;
    std::thread([this] { worker_loop(); }).detach();
}

void BlockingPool::worker_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_queue.empty()) {
            auto job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job(false);
            job = nullptr; // the job's captures die outside the pool's lock
            lock.lock();
            continue;
        }
        if (m_stopping)
            break;
        ++m_idle;
        // False means the keep-alive passed with no job and no shutdown, so this worker ends.
        bool woke = m_wake.wait_for(lock, m_options.keep_alive, [&] { return !m_queue.empty() || m_stopping; });
        --m_idle;
        if (!woke)
            break;
    }
    --m_threads;
    m_all_exited.notify_all();
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

std::size_t BlockingPool::idle_count() const
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}

static std::string quoted(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string task_failure_text(std::uint64_t task_number, std::optional<std::string> const& panic_message, bool cancelled)
{
    if (cancelled)
        return fmt::format("task {} was cancelled", task_number);
    if (panic_message)
        return fmt::format("task {} panicked with message {}", task_number, quoted(*panic_message));
    return fmt::format("task {} panicked", task_number);
}

}
