#pragma once

#include <latch>
#include <string>
#include <thread>

#include "storage/write_locks.h"

namespace korvel::test {

// Holds a game's write lock on a thread of its own until released, as a long
// operation of that game would.
class HeldGameLock {
public:
    explicit HeldGameLock(std::string game_id)
        : m_thread([this, game_id = std::move(game_id)] {
            (void)storage::with_game_write_lock(game_id, "batch_update_mods", [&]() -> Result<void> {
                m_held.count_down();
                m_release.wait();
                return {};
            });
        })
    {
        m_held.wait();
    }
    ~HeldGameLock() { release(); }
    HeldGameLock(HeldGameLock const&) = delete;
    HeldGameLock& operator=(HeldGameLock const&) = delete;
    void release()
    {
        if (m_thread.joinable()) {
            m_release.count_down();
            m_thread.join();
        }
    }

private:
    std::latch m_held {1};
    std::latch m_release {1};
    std::thread m_thread;
};

}
