/*
 * Hands out one lock per game id and records, per thread, which of them are held, so that a nested
 * write step can be told from a new one. The registry's mutex covers just the lookup; waiting for
 * a game's own lock happens in the caller. Once that lock is taken, the held mark is set, then the
 * entry step runs, then the body.
 */
#include "storage/write_locks.h"

#include <algorithm>
#include <map>
#include <vector>

namespace korvel::storage {

struct GameWriteLockRegistry::State {
    std::mutex mutex;
    bool poisoned = false;
    std::map<std::string, std::shared_ptr<GameWriteLock>, std::less<>> locks;
};

GameWriteLockRegistry::GameWriteLockRegistry()
    : m_state(std::make_shared<State>())
{
}

GameWriteLockRegistry& GameWriteLockRegistry::instance()
{
    // Function-local statics are initialised exactly once, also when the first
    // callers arrive together.
    static GameWriteLockRegistry registry;
    return registry;
}

Result<std::shared_ptr<GameWriteLock>> GameWriteLockRegistry::lock_for(std::string_view game_id)
{
    std::lock_guard guard(m_state->mutex);
    if (m_state->poisoned)
        return fail_text("failed to access game write lock registry");
    try {
        auto it = m_state->locks.find(game_id);
        if (it == m_state->locks.end())
            it = m_state->locks.emplace(std::string(game_id), std::make_shared<GameWriteLock>()).first;
        // Entries are never erased, so one id gives the same lock each time.
        return it->second;
    } catch (...) {
        // Nothing resets this flag: after an exception here, such as a failed allocation, later
        // lookups for any game fail.
        m_state->poisoned = true;
        throw;
    }
}

namespace {

// The game ids whose locks this thread holds, innermost last (more than one
// only while a write step runs under a free lock of another game).
thread_local std::vector<std::string> t_held_games;

}

bool this_thread_holds_game_write_lock(std::string_view game_id)
{
    return std::find(t_held_games.begin(), t_held_games.end(), game_id) != t_held_games.end();
}

bool this_thread_holds_a_game_write_lock()
{
    return !t_held_games.empty();
}

namespace {

std::mutex g_entry_step_mutex;
GameLockEntryStep g_entry_step;

}

void set_game_lock_entry_step(GameLockEntryStep step)
{
    std::lock_guard guard(g_entry_step_mutex);
    g_entry_step = std::move(step);
}

Result<void> detail::run_entry_step(std::string_view game_id)
{
    GameLockEntryStep step;
    {
        std::lock_guard guard(g_entry_step_mutex);
        // Copied under the mutex and called outside it, so a slow step does not block other games'
        // entry.
        step = g_entry_step;
    }
    if (!step)
        return {};
    return step(game_id);
}

detail::HeldGameLockMark::HeldGameLockMark(std::string_view game_id)
{
    t_held_games.emplace_back(game_id);
}

detail::HeldGameLockMark::~HeldGameLockMark()
{
    // Drops the last entry whatever its id, so marks must end in reverse order, on the thread that
    // made them.
    t_held_games.pop_back();
}

void detail::log_lock_line(std::string_view what, std::string_view game_id, std::string_view operation)
{
    log::get("korvel_lib::mod_manager")->debug("game_write_lock: {} game_id={}, operation={}", what, log::outside(game_id), operation);
}

void detail::log_write_step_skipped(std::string_view game_id, std::string_view operation)
{
    log::get("korvel_lib::mod_manager")
        ->info("{}: write step skipped, the game is busy: game_id={}", operation, log::outside(game_id));
}

}
