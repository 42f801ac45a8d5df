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

inline constexpr char kAlreadyRunningText[] = "korvel 已在运行：同一数据目录只能由一个 korvel 使用，本次启动已退出。";

class SingleInstance {
public:
    using SecondStart = std::function<void(std::vector<std::string> args)>;

    enum class Role { First,
        Second };

    // The first start gets Role::First and calls `on_second_start` (on a
    // thread of its own) for every later start; a later start gets
    // Role::Second once the first has received its arguments.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& folder,
        std::vector<std::string> const& args, SecondStart on_second_start, Role& role);
    static Result<std::filesystem::path> default_folder();

    // For a start that has no window to show (--serve) and must still run
    // alone, since it writes the same files: fails with kAlreadyRunningText
    // while another korvel runs. Later starts are answered as acquire() does,
    // through `on_second_start`. Without a private folder it runs unguarded
    // (null), as the window does.
    static Result<std::unique_ptr<SingleInstance>> acquire_alone(SecondStart on_second_start);

    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

private:
    SingleInstance() = default;
    static Result<std::unique_ptr<SingleInstance>> listen_as_first(int lock_fd, std::filesystem::path const& folder,
        SecondStart on_second_start);
    void serve();

    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_fds[2] = {-1, -1};
    std::filesystem::path m_socket_path;
    SecondStart m_on_second_start;
    std::thread m_thread;
};

}
