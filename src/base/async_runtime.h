#pragma once

// The asynchronous runtime: one io_context served by a few threads, for awaited
// work and timers (C++20 coroutines), plus the elastic blocking pool. Nothing
// that blocks runs on the runtime's threads; it goes to `blocking()`.

#include <cstddef>
#include <thread>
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
    // Stops the runtime: coroutines still suspended are destroyed, so whatever
    // they own is released (an unanswered call answers its cancelled text).
    ~AsyncRuntime();
    AsyncRuntime(AsyncRuntime const&) = delete;
    AsyncRuntime& operator=(AsyncRuntime const&) = delete;

    asio::io_context& context() { return m_context; }
    asio::io_context::executor_type executor() { return m_context.get_executor(); }
    BlockingPool& blocking() { return m_pool; }

    // Starts a coroutine on the runtime; it must handle its own faults.
    template<typename Awaitable>
    void spawn(Awaitable&& task)
    {
        asio::co_spawn(m_context, std::forward<Awaitable>(task), asio::detached);
    }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
    BlockingPool m_pool;
};

}
