#include "mod_manager_launcher.h"

#include "platform/plain_files.h"

namespace korvel::gamebox {

namespace fs = std::filesystem;

fs::path mod_manager_program(fs::path const& executable)
{
    return executable.parent_path() / kModManagerFolder / kModManagerProgram;
}

Result<void> launch_mod_manager(GameboxEnvironment const& env)
{
    auto executable = env.executable_path();
    if (!executable)
        return fail_text(executable.error());
    if (!executable->has_parent_path() || executable->parent_path().empty())
        return fail_text("无法定位 exe 目录");
    fs::path program = mod_manager_program(*executable);
    fs::path folder = program.parent_path();
    if (!platform::file_status(program))
        return fail("未找到 Korvel，请确认已随游戏盒子分发：{}", path_text(program));
    // A session of its own: a terminal's hang-up or a signal to our group does
    // not reach the mod manager, which keeps running after the game box ends.
    if (auto started = env.processes->spawn_beside_us(program, {}, folder); !started)
        return fail("启动 Korvel失败：{}", started.error());
    return {};
}

}
