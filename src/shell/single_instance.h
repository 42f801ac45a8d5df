#pragma once

// One running korvel per user. The first start holds a lock file and listens
// on a Unix socket beside it, in $XDG_RUNTIME_DIR/korvel (or a private
// /tmp/korvel-<uid>); a later start connects, sends its arguments and ends.
// The lock dies with its process, so a killed first instance frees it at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace korvel::shell {

class SingleInstance {
public:
    using SecondStart = std::function<void(std::vector<std::string> args)>;

    enum class Role { First, Second };

    // The first start gets Role::First and calls `on_second_start` (on a
    // thread of its own) for every later start; a later start gets
    // Role::Second once the first has received its arguments.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& folder,
        std::vector<std::string> const& args, SecondStart on_second_start, Role& role);
    static Result<std::filesystem::path> default_folder();

    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

private:
    SingleInstance() = default;
    void serve();

    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_fds[2] = { -1, -1 };
    std::filesystem::path m_socket_path;
    SecondStart m_on_second_start;
    std::thread m_thread;
};

}
