#include "storage/write_locks.h"

#include <map>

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
        return it->second;
    } catch (...) {
        m_state->poisoned = true;
        throw;
    }
}

void detail::log_lock_line(std::string_view what, std::string_view game_id, std::string_view operation)
{
    log::get("korvel_lib::mod_manager")->debug("game_write_lock: {} game_id={}, operation={}", what, game_id, operation);
}

}
