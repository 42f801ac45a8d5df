#include "mod_manager_launcher.h"

#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace korvel::gamebox {

namespace fs = std::filesystem;

fs::path mod_manager_program(fs::path const& executable)
{
    return executable.parent_path() / kModManagerFolder / kModManagerProgram;
}

namespace {

// The child is ours until it ends; a detached waiter reaps it so that no
// zombie stays, without the command waiting for it.
void reap_in_background(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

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
    struct stat info { };
    if (::stat(program.c_str(), &info) != 0)
        return fail("未找到 Korvel，请确认已随游戏盒子分发：{}", path_text(program));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A session of its own: a terminal's hang-up or a signal to our group does
    // not reach the mod manager, which keeps running after the game box ends.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string argv0 = program.native();
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return fail("启动 Korvel失败：{}", os_error_text(spawned));
    reap_in_background(pid);
    return {};
}

}
