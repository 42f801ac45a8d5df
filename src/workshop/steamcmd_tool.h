#pragma once

// Where SteamCMD lives and how it is found, watched and stopped.
//
// The tool folder holds SteamCMD and everything it keeps between runs (its
// self-updates, its cached Steam login, downloaded Workshop items and the
// saved account `login.json`). SteamCMD does not start from a path with
// non-ASCII characters, so the folder falls back to private ASCII-only places
// when the storage root's path is not pure ASCII. The program is Valve's
// Linux SteamCMD placed by the user: in the tool folder, in a `steamcmd`
// folder of the program's resources (copied into the tool folder), or a
// `steamcmd` command on PATH, which runs in place.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "platform/file_layer.h"
#include "platform/machine.h"
#include "platform/process_list.h"

namespace korvel::workshop {

inline constexpr char kNoAsciiToolDirText[]
    = "本机找不到纯英文的可写目录来运行 SteamCMD，请把模组存储根目录改为纯英文路径后重试。";
inline constexpr char kNoSteamcmdText[]
    = "找不到 SteamCMD：请把 Valve 的 Linux 版 SteamCMD（steamcmd.sh 与 linux32 文件夹）放进 tools/steamcmd/，"
      "或安装提供 steamcmd 命令的软件包。";

// The places the tool folder may be made in, read afresh at every use.
struct SteamcmdFolderPlaces {
    std::function<Result<std::filesystem::path>()> storage_root;
    // $XDG_DATA_HOME, else ~/.local/share; none when neither can be told.
    std::optional<std::filesystem::path> data_home;
    std::function<Result<std::filesystem::path>()> temp_root;
    FileLayer* files = &platform::posix_file_layer();
};

SteamcmdFolderPlaces steamcmd_folder_places(platform::Machine const& machine);

// "<storage root>/download-tools/steamcmd" when that path is pure ASCII,
// else "mod-manager/steamcmd" in the data home, else in the private temp
// folder: the first that is ASCII and can be made. Every folder made here is
// private to the user; the last one must be. A fallback gets the saved login
// files of the primary folder that it does not hold yet.
Result<std::filesystem::path> steamcmd_tool_dir(SteamcmdFolderPlaces const& places);

struct SteamcmdProgram {
    std::filesystem::path program;
    // A `steamcmd` command of the system, run in place: HOME is then pointed
    // at the tool folder so that its saved login lives there too.
    bool system_command = false;
};

// The tool folder's "steamcmd.sh" when it and "linux32/steamcmd" are there
// and executable; else the first `steamcmd` folder under `search_dirs` that
// holds them is copied into the tool folder; else `steamcmd` on `path_env`.
Result<SteamcmdProgram> find_steamcmd_program(FileLayer& files, std::filesystem::path const& tool_dir,
    std::vector<std::filesystem::path> const& search_dirs, std::optional<std::string> const& path_env);

// The processes of the machine, as the system lists them.
using ProcessFinder = std::function<std::vector<platform::RunningProcess>()>;

// A process of `user` whose argv[0] or argv[1] names "steamcmd" or
// "steamcmd.sh" (the script runs under a shell, so its name is argv[1]).
bool is_steamcmd_process(platform::RunningProcess const& process, uid_t user);
bool steamcmd_is_running(ProcessFinder const& finder, uid_t user);

using Sleeper = std::function<void(std::chrono::milliseconds)>;
using TreeKiller = std::function<void()>;

// Watches a SteamCMD login run: after `ticks` pauses of `tick` without `done`
// being set, kills the tree. `done` is looked at only after each pause.
void process_watchdog_300s(std::shared_ptr<std::atomic<bool> const> const& done, TreeKiller const& kill,
    Sleeper const& sleep, std::chrono::milliseconds tick = std::chrono::seconds(1), int ticks = 300);

// After one pause of `wait`: unless the login has answered or was
// cancelled, marks the run timed out and kills the tree.
void process_kill_after_20s(std::shared_ptr<std::atomic<bool> const> const& answered,
    std::shared_ptr<std::atomic<bool>> const& timed_out, std::function<bool()> const& cancelled,
    TreeKiller const& kill, Sleeper const& sleep, std::chrono::milliseconds wait = std::chrono::seconds(20));

}
