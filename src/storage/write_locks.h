#pragma once

// The game write lock: every operation that changes a game's mods holds that
// game's lock for its whole run, so two of them never overlap for one game while
// different games run side by side. One process-wide registry keeps one lock per
// game id (compared byte for byte) for the life of the process.
//
// A body that ends by throwing leaves its game's lock poisoned: every later
// operation on that game answers "<operation>: game write lock poisoned" until
// restart. Locks are not recursive; a body must never take a second game lock.
//
// Reads take no lock, but a few of them sometimes write (the legacy migration
// on a folder's first read, creating a missing database): they run that step
// with with_game_write_step, which takes the lock unless the calling thread
// already holds it for the same game (a locked command reading its own game).

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/log.h"
#include "base/result.h"
#include "storage/store_lock.h"

namespace korvel::storage {

class GameWriteLock {
public:
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
};

class GameWriteLockRegistry {
public:
    static GameWriteLockRegistry& instance();

    // The lock of `game_id`, created free on first use.
    Result<std::shared_ptr<GameWriteLock>> lock_for(std::string_view game_id);

private:
    struct State;
    std::shared_ptr<State> m_state;
    GameWriteLockRegistry();
};

// Whether the calling thread runs inside with_game_write_lock for `game_id`.
bool this_thread_holds_game_write_lock(std::string_view game_id);
// Whether it holds the lock of any game.
bool this_thread_holds_a_game_write_lock();

// A step that every holder of a game's lock runs first, once it has the
// lock: deployment sets it at start-up to finish or undo a journal that a
// cut-off run of that game left. Its failure ends the operation with its text.
using GameLockEntryStep = std::function<Result<void>(std::string_view game_id)>;
void set_game_lock_entry_step(GameLockEntryStep step);

namespace detail {
Result<void> run_entry_step(std::string_view game_id);
void log_lock_line(std::string_view what, std::string_view game_id, std::string_view operation);

// Marks `game_id`'s lock as held by this thread for the mark's lifetime.
class HeldGameLockMark {
public:
    explicit HeldGameLockMark(std::string_view game_id);
    ~HeldGameLockMark();
    HeldGameLockMark(HeldGameLockMark const&) = delete;
    HeldGameLockMark& operator=(HeldGameLockMark const&) = delete;
};

enum class LockWait { UntilFree,
    OnlyIfFree };

template <typename Body>
auto run_under_game_lock(std::string_view game_id, std::string_view operation, LockWait wait, Body& body,
    bool* found_busy = nullptr) -> std::invoke_result_t<Body&>
{
    using R = std::invoke_result_t<Body&>;
    // The store lock comes first: a store move waits for running game
    // operations and holds new ones off until the store is whole again.
    auto store_use = use_store();
    if (!store_use)
        return R(std::unexpect, store_use.error());
    auto lock_object = GameWriteLockRegistry::instance().lock_for(game_id);
    if (!lock_object)
        return R(std::unexpect, lock_object.error());
    auto& game_lock = **lock_object;
    std::unique_lock guard(game_lock.mutex, std::defer_lock);
    if (wait == LockWait::UntilFree)
        guard.lock();
    else if (!guard.try_lock()) {
        if (found_busy != nullptr)
            *found_busy = true;
        return R(std::unexpect, std::string(operation) + ": game write lock busy");
    }
    if (game_lock.poisoned)
        return R(std::unexpect, std::string(operation) + ": game write lock poisoned");
    HeldGameLockMark held(game_id);
    detail::log_lock_line("acquired", game_id, operation);
    try {
        if (auto entered = run_entry_step(game_id); !entered) {
            detail::log_lock_line("released", game_id, operation);
            return R(std::unexpect, entered.error());
        }
        R result = body();
        detail::log_lock_line("released", game_id, operation);
        return result;
    } catch (...) {
        game_lock.poisoned = true;
        throw;
    }
}
}

// Runs `body` (returning Result<T>) while holding `game_id`'s write lock.
template <typename Body>
auto with_game_write_lock(std::string_view game_id, std::string_view operation, Body&& body)
    -> std::invoke_result_t<Body&>
{
    return detail::run_under_game_lock(game_id, operation, detail::LockWait::UntilFree, body);
}

// The write step of an operation that otherwise only reads `game_id`'s records.
// A thread that already holds this game's lock is the writer and runs the step
// at once. A thread that holds another game's lock only takes this one when it
// is free ("<operation>: game write lock busy" otherwise): waiting there could
// close a cycle with a thread doing the same the other way round.
template <typename Body>
auto with_game_write_step(std::string_view game_id, std::string_view operation, Body&& body)
    -> std::invoke_result_t<Body&>
{
    if (this_thread_holds_game_write_lock(game_id))
        return body();
    auto const wait = this_thread_holds_a_game_write_lock() ? detail::LockWait::OnlyIfFree : detail::LockWait::UntilFree;
    return detail::run_under_game_lock(game_id, operation, wait, body);
}

namespace detail {
void log_write_step_skipped(std::string_view game_id, std::string_view operation);
}

// The write step of a reader that must never wait: it runs under `game_id`'s
// lock only when the lock is free (or this thread already holds it). While
// another operation holds it the step is skipped for this call (logged at
// Info) and none is answered; the reader then answers from what it read. A
// step that ran answers its own result, failures included.
template <typename Body>
auto try_game_write_step(std::string_view game_id, std::string_view operation, Body&& body)
    -> std::optional<std::invoke_result_t<Body&>>
{
    if (this_thread_holds_game_write_lock(game_id))
        return body();
    bool busy = false;
    auto result = detail::run_under_game_lock(game_id, operation, detail::LockWait::OnlyIfFree, body, &busy);
    if (busy) {
        detail::log_write_step_skipped(game_id, operation);
        return std::nullopt;
    }
    return result;
}

}
