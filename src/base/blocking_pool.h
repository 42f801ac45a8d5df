#pragma once

// The elastic pool for blocking work (files, archives, the database, child
// processes, lock waits). A job never waits for a free thread: when no worker is
// idle a new one starts, so a job that waits for a game's write lock cannot
// starve the jobs behind it. Idle workers end after a keep-alive.
//
// `run_blocking` hands one job to the pool from an Asio coroutine and resumes the
// coroutine on its own executor with the job's outcome; the runtime thread is
// free while the job runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvel {

class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds keep_alive {10'000};
    };

    // A job runs once with `cancelled` false, or, when the pool shuts down
    // before it started, once with `cancelled` true.
    using Job = std::move_only_function<void(bool cancelled)>;

    BlockingPool();
    explicit BlockingPool(Options options);
    // Shuts down, as `shutdown()` does.
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    // Cancels the jobs still queued and waits for the running ones; a job submitted
    // afterwards is cancelled at once. Calling it again waits the same way.
    void shutdown();

    void submit(Job job);
    // Every job gets a number, shown in the texts of failed tasks.
    std::uint64_t next_task_number() { return m_task_numbers.fetch_add(1) + 1; }

    std::size_t thread_count() const;
    std::size_t idle_count() const;

private:
    void worker_loop();

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_exited;
    std::deque<Job> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_task_numbers {0};
};

// How a blocking job ended.
template <typename T>
struct TaskOutcome {
    struct Panicked {
        std::optional<std::string> message; // none when the fault carried no text
    };
    struct Cancelled { };

    std::uint64_t task_number = 0;
    std::variant<T, Panicked, Cancelled> state;

    bool finished() const { return state.index() == 0; }
    T& value() { return std::get<0>(state); }
    // "task 7 panicked with message \"boom\"", "task 7 panicked", "task 7 was cancelled".
    std::string failure_text() const;
};

std::string task_failure_text(std::uint64_t task_number, std::optional<std::string> const& panic_message, bool cancelled);

template <typename T>
std::string TaskOutcome<T>::failure_text() const
{
    if (auto const* p = std::get_if<Panicked>(&state))
        return task_failure_text(task_number, p->message, false);
    return task_failure_text(task_number, std::nullopt, true);
}

namespace detail {

template <typename T>
using PanicOf = typename TaskOutcome<T>::Panicked;

template <typename T, typename F>
void run_job_into(TaskOutcome<T>& out, F& fn)
{
    try {
        out.state.template emplace<0>(fn());
    } catch (std::exception const& e) {
        out.state.template emplace<1>(PanicOf<T> {std::string(e.what())});
    } catch (...) {
        out.state.template emplace<1>(PanicOf<T> {std::nullopt});
    }
}

}

// Runs `fn` (returning T) as one job of `pool`; faults that escape it become a
// Panicked outcome instead of ending the process.
// `task_number` 0 takes the pool's next number.
template <typename F, typename T = std::invoke_result_t<F&>>
asio::awaitable<TaskOutcome<T>> run_blocking(BlockingPool& pool, F fn, std::uint64_t task_number = 0)
{
    auto number = task_number != 0 ? task_number : pool.next_task_number();
    auto initiate = [&pool, number, fn = std::move(fn)](auto handler) mutable {
        pool.submit([handler = std::move(handler), number, fn = std::move(fn)](bool cancelled) mutable {
            TaskOutcome<T> out {number, typename TaskOutcome<T>::Cancelled {}};
            if (!cancelled)
                detail::run_job_into(out, fn);
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), out = std::move(out)]() mutable {
                std::move(handler)(std::move(out));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(TaskOutcome<T>)>(
        std::move(initiate), asio::use_awaitable);
}

}
