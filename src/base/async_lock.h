#pragma once

// A lock for coroutines: one holder at a time, the others wait in line
// without blocking a thread, and the holder hands it straight to the next.
// Each waiter resumes on its own coroutine's executor.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvel {

class AsyncLock {
public:
    // Holds the lock until it is destroyed.
    class Held {
    public:
        explicit Held(AsyncLock* lock)
            : m_lock(lock)
        {
        }
        Held(Held&& other) noexcept
            : m_lock(std::exchange(other.m_lock, nullptr))
        {
        }
        Held(Held const&) = delete;
        Held& operator=(Held const&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held()
        {
            if (m_lock)
                m_lock->release();
        }

    private:
        AsyncLock* m_lock;
    };

    asio::awaitable<Held> lock()
    {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(Acquire {this}, asio::use_awaitable);
        co_return Held(this);
    }

    bool held() const
    {
        std::lock_guard guard(m_mutex);
        return m_held;
    }

private:
    struct Acquire {
        AsyncLock* lock;
        template <typename Handler>
        void operator()(Handler handler) const
        {
            auto executor = asio::get_associated_executor(handler);
            std::unique_lock guard(lock->m_mutex);
            if (!lock->m_held) {
                lock->m_held = true;
                guard.unlock();
                asio::post(executor, std::move(handler));
                return;
            }
            auto waiting = std::make_shared<Handler>(std::move(handler));
            lock->m_waiters.push_back([waiting, executor] { asio::post(executor, std::move(*waiting)); });
        }
    };

    void release()
    {
        std::function<void()> next;
        {
            std::lock_guard guard(m_mutex);
            if (m_waiters.empty()) {
                m_held = false;
                return;
            }
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        next(); // the next waiter holds it now
    }

    mutable std::mutex m_mutex;
    bool m_held = false;
    std::deque<std::function<void()>> m_waiters;
};

}
