#pragma once

// The store lock keeps running operations from seeing a half-moved store.
// Every operation that writes below the storage root holds a StoreUse for its
// run (the game write lock takes one) and resolves the root only once it holds
// it, so an operation that waited for a move writes into the new root. Moving
// the store takes the lock exclusively: it waits for running uses and holds
// new ones off until the store is whole again and its new place recorded.
//
// Uses are re-entrant per thread: a nested use takes nothing, since a second
// shared lock would wait behind a waiting move that waits for the first one.
// A use waits for a running move only so long; then it answers kStoreMovingText.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace korvel::storage {

struct StorageContext;

inline constexpr std::string_view kStoreMovingText = "数据目录正在迁移，请等迁移完成后再试。";
inline constexpr std::chrono::milliseconds kStoreMoveWait {std::chrono::seconds(5)};

class StoreUse {
public:
    StoreUse(StoreUse&& other) noexcept;
    StoreUse& operator=(StoreUse&&) = delete;
    StoreUse(StoreUse const&) = delete;
    StoreUse& operator=(StoreUse const&) = delete;
    ~StoreUse();

private:
    friend Result<StoreUse> use_store(std::chrono::milliseconds);
    enum class Kind { Outer,
        Nested };
    explicit StoreUse(Kind kind)
        : m_kind(kind)
    {
    }
    // A use belongs to the thread that took it; it is moved only out of the
    // function that took it, never to another thread.
    bool m_active = true;
    Kind m_kind;
};

class StoreMove {
public:
    StoreMove(StoreMove&& other) noexcept;
    StoreMove& operator=(StoreMove&&) = delete;
    StoreMove(StoreMove const&) = delete;
    StoreMove& operator=(StoreMove const&) = delete;
    ~StoreMove();

private:
    friend Result<StoreMove> acquire_store_move();
    StoreMove() = default;
    bool m_active = true;
};

// Waits at most `wait` for a running or waiting move to end. A thread that
// already uses the store, or moves it, is let through at once.
Result<StoreUse> use_store(std::chrono::milliseconds wait = kStoreMoveWait);

// A use for a writer that resolves the root itself: the root is resolved once
// before the store is taken, since a first start may still have to move an
// older store into place, and that move needs the store free.
Result<StoreUse> use_store(StorageContext const& context);

// Waits until no operation uses the store. A thread that itself uses or moves
// the store would wait for itself forever, so it is refused instead.
Result<StoreMove> acquire_store_move();

bool this_thread_uses_store();
bool this_thread_moves_store();

// How many threads wait for a move to end; tests wait on it.
std::size_t store_uses_waiting();

}
