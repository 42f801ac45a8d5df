/*
 * Queues the turns of a session in a shared TurnState, keyed by session ID. enter() claims a free
 * session or leaves a resume function in its queue, and yields a Ticket once the turn may run.
 * Releasing the Ticket calls leave(), which wakes the longest-waiting turn or frees the session.
 */
#include "ai/ai_turns.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvel::ai {

namespace {

struct TurnState {
    struct Session {
        // A waiter resumes its turn; it is called outside the lock.
        std::deque<std::function<void()>> waiting;
    };
    std::mutex lock;
    // A session is in the map while one of its turns runs.
    std::map<std::string, Session, std::less<>> running;

    // Hands the session to its next waiting turn, or marks it free.
    void leave(std::string const& id)
    {
        // Declared outside the locked block so that the waiter is called after the lock is
        // released.
        std::function<void()> next;
        {
            std::lock_guard guard(lock);
            auto it = running.find(id);
            if (it == running.end())
                return;
            if (it->second.waiting.empty()) {
                running.erase(it);
                return;
            }
            // The map entry stays during the handover, so a newcomer queues instead of slipping
            // in. With B and C waiting, B resumes and C remains queued.
            next = std::move(it->second.waiting.front());
            it->second.waiting.pop_front();
        }
        next();
    }
};

std::shared_ptr<TurnState> state_of(std::shared_ptr<void> const& state)
{
    return std::static_pointer_cast<TurnState>(state);
}

}

AiSessionTurns::AiSessionTurns()
    : m_state(std::make_shared<TurnState>())
{
}

AiSessionTurns::Ticket::Ticket(std::shared_ptr<void> state, std::string id)
    : m_state(std::move(state))
    , m_id(std::move(id))
{
}

AiSessionTurns::Ticket::Ticket(Ticket&& other) noexcept
    : m_state(std::exchange(other.m_state, nullptr))
    , m_id(std::move(other.m_id))
{
}

AiSessionTurns::Ticket& AiSessionTurns::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // Gives up the session already held before taking over the other's.
        release();
        m_state = std::exchange(other.m_state, nullptr);
        m_id = std::move(other.m_id);
    }
    return *this;
}

AiSessionTurns::Ticket::~Ticket()
{
    release();
}

void AiSessionTurns::Ticket::release()
{
    // Emptying the pointer first makes a second release, or one on a moved-from ticket, do
    // nothing.
    if (auto state = std::exchange(m_state, nullptr))
        state_of(state)->leave(m_id);
}

asio::awaitable<AiSessionTurns::Ticket> AiSessionTurns::enter(std::string id)
{
    auto state = state_of(m_state);
    auto initiate = [state, id](auto handler) {
        // Handlers are move-only; the queue holds copyable functions.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared] {
            auto executor = asio::get_associated_executor(*shared);
            // Posted, so the waiter never runs inside the leaving turn's call.
            asio::post(executor, [shared] { std::move (*shared)(); });
        };
        {
            std::lock_guard guard(state->lock);
            // Looks up and claims in one step under the lock, so two turns cannot both be first.
            auto [it, first] = state->running.try_emplace(id);
            if (!first) {
                it->second.waiting.push_back(std::move(resume));
                return;
            }
        }
        resume();
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    // Reads the member after the wait, so this object must outlive its waiting turns.
    co_return Ticket(m_state, std::move(id));
}

AiSessionTurns& ai_session_turns()
{
    static AiSessionTurns turns;
    return turns;
}

}
