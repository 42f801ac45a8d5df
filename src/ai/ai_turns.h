#pragma once

// Turns of one chat session run one after another: a turn that starts while
// another of its session runs waits, without holding a runtime thread, until
// that one has ended. Sessions do not wait for each other.

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

namespace korvel::ai {

class AiSessionTurns {
public:
    AiSessionTurns();

    // Held while a turn runs; the next waiting turn of the session starts when it goes.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();

    private:
        friend class AiSessionTurns;
        Ticket(std::shared_ptr<void> state, std::string id);
        void release();
        std::shared_ptr<void> m_state;
        std::string m_id;
    };

    // Resumes on the caller's executor once no other turn of the session runs.
    asio::awaitable<Ticket> enter(std::string id);

private:
    std::shared_ptr<void> m_state;
};

// The turns of this process.
AiSessionTurns& ai_session_turns();

}
