#include "base/async_runtime.h"

namespace korvel {

AsyncRuntime::AsyncRuntime(std::size_t threads, BlockingPool::Options pool)
    : m_guard(asio::make_work_guard(m_context))
    , m_pool(pool)
{
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

AsyncRuntime::~AsyncRuntime()
{
    m_guard.reset();
    m_context.stop();
    for (auto& t : m_threads)
        t.join();
}

}
