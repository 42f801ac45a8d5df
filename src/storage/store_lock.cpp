/*
 * Implements a shared and exclusive lock with counters under one mutex and a condition variable.
 * Many uses may run together, while a move runs alone. Thread-local marks let nested calls through
 * without touching the shared counters, and the guards' destructors undo marks and counters, which
 * is why a guard must end on the thread that took it.
 */
#include "storage/store_lock.h"

#include <condition_variable>
#include <mutex>

#include "storage/storage_root.h"

namespace korvel::storage {

namespace {

// A move waiting holds new uses off as a running one does, so a steady stream
// of operations cannot keep a move waiting for ever.
struct StoreLockState {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t users = 0;
    std::size_t users_waiting = 0;
    std::size_t moves_waiting = 0;
    bool moving = false;
};

StoreLockState& state()
{
    static StoreLockState instance;
    return instance;
}

thread_local int t_uses_held = 0;
thread_local bool t_moving = false;

}

StoreUse::StoreUse(StoreUse&& other) noexcept
    : m_active(other.m_active)
    , m_kind(other.m_kind)
{
    // Switches the source off, so its destructor does not give the same use back twice.
    other.m_active = false;
}

StoreUse::~StoreUse()
{
    if (!m_active)
        return;
    --t_uses_held;
    if (m_kind == Kind::Nested)
        return;
    auto& lock = state();
    std::lock_guard guard(lock.mutex);
    --lock.users;
    lock.changed.notify_all();
}

StoreMove::StoreMove(StoreMove&& other) noexcept
    : m_active(other.m_active)
{
    other.m_active = false;
}

StoreMove::~StoreMove()
{
    if (!m_active)
        return;
    t_moving = false;
    auto& lock = state();
    std::lock_guard guard(lock.mutex);
    lock.moving = false;
    lock.changed.notify_all();
}

Result<StoreUse> use_store(std::chrono::milliseconds wait)
{
    // A moving thread passes too, since it would otherwise wait for itself. One outer and two
    // nested uses make `t_uses_held` 3 while `users` stays 1.
    if (t_uses_held > 0 || t_moving) {
        ++t_uses_held;
        return StoreUse(StoreUse::Kind::Nested);
    }
    auto& lock = state();
    std::unique_lock guard(lock.mutex);
    ++lock.users_waiting;
    lock.changed.notify_all();
    // The condition is checked once more at the deadline, so a move that ends just then still lets
    // the use in.
    bool const free = lock.changed.wait_for(guard, wait, [&] { return !lock.moving && lock.moves_waiting == 0; });
    --lock.users_waiting;
    if (!free)
        return fail_text(std::string(kStoreMovingText));
    ++lock.users;
    ++t_uses_held;
    return StoreUse(StoreUse::Kind::Outer);
}

Result<StoreUse> use_store(StorageContext const& context)
{
    if (!this_thread_uses_store() && !this_thread_moves_store())
        TRY(resolve_storage_root(context));
    return use_store();
}

Result<StoreMove> acquire_store_move()
{
    if (t_uses_held > 0)
        return fail_text("数据目录正被当前操作使用，无法在操作进行中迁移。");
    if (t_moving)
        return fail_text("数据目录已在迁移中。");
    auto& lock = state();
    std::unique_lock guard(lock.mutex);
    ++lock.moves_waiting;
    // This wait has no time limit. Of two waiting moves one sets `moving` and the other waits on;
    // uses enter only after both are done.
    lock.changed.wait(guard, [&] { return !lock.moving && lock.users == 0; });
    --lock.moves_waiting;
    lock.moving = true;
    t_moving = true;
    lock.changed.notify_all();
    return StoreMove();
}

bool this_thread_uses_store()
{
    return t_uses_held > 0;
}

bool this_thread_moves_store()
{
    return t_moving;
}

std::size_t store_uses_waiting()
{
    auto& lock = state();
    std::lock_guard guard(lock.mutex);
    return lock.users_waiting;
}

}
