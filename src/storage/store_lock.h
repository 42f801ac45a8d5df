#pragma once

// The store lock keeps running operations from seeing a half-moved store.
// Every operation that reads or writes below the storage root holds a
// StoreUse for its run (the game write lock takes one); moving the store takes
// the lock exclusively and so waits for them and holds new ones off.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/result.h"

namespace korvel::storage {

class StoreUse {
public:
    StoreUse();
    ~StoreUse();
    StoreUse(StoreUse const&) = delete;
    StoreUse& operator=(StoreUse const&) = delete;

private:
    std::shared_lock<std::shared_mutex> m_lock;
};

class StoreMove {
public:
    StoreMove(StoreMove&&) noexcept = default;
    StoreMove& operator=(StoreMove&&) noexcept = default;
    ~StoreMove() = default;

private:
    friend Result<StoreMove> acquire_store_move();
    explicit StoreMove(std::unique_lock<std::shared_mutex> lock)
        : m_lock(std::move(lock))
    {
    }
    std::unique_lock<std::shared_mutex> m_lock;
};

// Waits until no operation uses the store. A thread that itself holds a
// StoreUse would wait for itself forever, so it is refused instead.
Result<StoreMove> acquire_store_move();

}
