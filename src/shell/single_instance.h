#pragma once

// One running korvel per user. The first start holds the instance lock and
// listens beside it; a later start sends its arguments (a JSON list) and ends.
// The lock dies with its process, so a killed first instance frees it at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/environment.h"
#include "platform/instance_lock.h"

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
    static Result<std::filesystem::path> default_folder(platform::Environment const& environment);

    // For a start that has no window to show (--serve) and must still run
    // alone, since it writes the same files: fails with kAlreadyRunningText
    // while another korvel runs. Later starts are answered as acquire() does,
    // through `on_second_start`. Without a private folder it runs unguarded
    // (null), as the window does.
    static Result<std::unique_ptr<SingleInstance>> acquire_alone(platform::Environment const& environment,
        SecondStart on_second_start);

    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

private:
    SingleInstance() = default;
    static Result<std::unique_ptr<SingleInstance>> listen_as_first(std::unique_ptr<platform::InstanceLock> lock,
        SecondStart on_second_start);

    std::unique_ptr<platform::InstanceLock> m_lock;
};

}
