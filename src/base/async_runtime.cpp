#include "base/async_runtime.h"

namespace korvel {

AsyncRuntime::AsyncRuntime(std::size_t threads, BlockingPool::Options pool)
    : m_pool(pool)
    , m_context(std::in_place)
    , m_guard(asio::make_work_guard(*m_context))
{
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i)
        m_threads.emplace_back([this] { m_context->run(); });
}

AsyncRuntime::~AsyncRuntime()
{
    stop();
}

void AsyncRuntime::stop()
{
    std::call_once(m_stop_once, [this] {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        // The pool goes first while the runtime still turns: a coroutine whose job is
        // cancelled or finishes resumes and answers, and a job that waits for a call on
        // the runtime is not left waiting for threads that already ended.
        m_pool.shutdown();
        m_guard.reset();
        m_context->stop();
        for (auto& t : m_threads)
            t.join();
        // A job that ended just now has only posted its outcome: its coroutine resumes
        // here and answers with it. What is still waiting (a timer) stays suspended,
        // and destroying the context destroys it.
        m_context->restart();
        m_context->poll();
        m_context.reset();
    });
}

}
