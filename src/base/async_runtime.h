#pragma once

// The asynchronous runtime: one io_context served by a few threads, for awaited
// work and timers (C++20 coroutines), plus the elastic blocking pool. Nothing
// that blocks runs on the runtime's threads; it goes to `blocking()`.

#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "base/blocking_pool.h"

namespace korvel {

class AsyncRuntime {
public:
    explicit AsyncRuntime(std::size_t threads = 2, BlockingPool::Options pool = {});
    // Stops the runtime, as `stop()` does, unless that already happened.
    ~AsyncRuntime();
    AsyncRuntime(AsyncRuntime const&) = delete;
    AsyncRuntime& operator=(AsyncRuntime const&) = delete;

    // Ends every job before it returns: queued blocking jobs are cancelled, running
    // ones waited for (their calls answer what they returned), then the runtime's
    // threads end and coroutines still suspended are destroyed, so whatever they own
    // is released (an unanswered call answers its cancelled text). Later coroutines are dropped unstarted and later blocking jobs
    // cancelled. A program calls it before it destroys the services its jobs use; it
    // must not be called from the runtime's own threads or jobs, which it waits for.
    void stop();

    BlockingPool& blocking() { return m_pool; }

    // Starts a coroutine on the runtime; it must handle its own faults.
    template <typename Awaitable>
    void spawn(Awaitable task)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopped) {
            // Dropped outside the lock: a coroutine's frame may answer its call as it goes.
            lock.unlock();
            [[maybe_unused]] auto dropped = std::move(task);
            return;
        }
        asio::co_spawn(*m_context, std::move(task), asio::detached);
    }

private:
    BlockingPool m_pool;
    std::optional<asio::io_context> m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::once_flag m_stop_once;
};

}
