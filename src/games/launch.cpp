#include "games/launch.h"

#include <fstream>

#include "base/log.h"
#include "base/text/utf8.h"
#include "games/path_lookup.h"
#include "games/steam_files.h"
#include "platform/file_access.h"
#include "games/game_files.h"
#include "games/game_view.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// Windows programs (PE files) begin with the DOS header's "MZ".
bool is_windows_program(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

bool on_search_path(storage::StorageContext const& context, std::string_view program)
{
    auto path = context.env("PATH");
    if (!path)
        return false;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / program;
            if (is_regular_file_path(candidate) && platform::may_execute(candidate))
                return true;
        }
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

// The Steam app the executable belongs to: the install folder's, else that of
// the folder under steamapps/common that holds the executable (a game added
// with its executable in bin/x64 and launch level 1 is a Steam game too).
std::optional<SteamApp> steam_app_of(fs::path const& executable, fs::path const& install_dir)
{
    if (auto app = steam_app_for_install(install_dir))
        return app;
    for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (folder.parent_path().filename() == "common")
            return steam_app_for_install(folder);
    }
    return std::nullopt;
}

Result<void> start_windows_program(
    storage::StorageContext const& context, fs::path const& executable, fs::path const& install_dir, fs::path const& working_dir)
{
    if (auto app = steam_app_of(executable, install_dir)) {
        log::get("korvel_lib::mod_manager")->info("launch_game: through steam, app_id={}", log::outside(app->app_id));
        return context.machine.opener->open("steam://rungameid/" + app->app_id);
    }
    if (on_search_path(context, "wine")) {
        TRY(context.machine.processes->spawn_detached("wine", {executable.string()}, working_dir));
        return {};
    }
    return fail_text("这是 Windows 程序，但本机没有可以启动它的 Steam 或 wine。");
}

}

Result<model::LaunchGameResult> launch_game(storage::StorageContext const& context, std::string_view game_id)
{
    // The mod list plays no part in starting a game, so a mods folder that
    // cannot be read must not keep the game from starting.
    auto view = TRY(games::load_game_view_basic(context, game_id));
    if (!view.install_dir)
        return fail_text("当前游戏还没有配置安装目录。");
    fs::path install_dir(*view.install_dir);
    if (!path_exists(install_dir))
        return fail_text("安装目录不存在。");
    auto found = games::resolve_game_executable(install_dir, view.executable_hint);
    if (!found)
        return fail_text("没有找到可启动的游戏执行文件。");
    std::error_code error;
    fs::path executable = fs::absolute(*found, error);
    if (error)
        executable = *found;
    fs::path working_dir = executable.has_parent_path() ? executable.parent_path() : install_dir;

    if (is_regular_file_path(executable) && is_windows_program(executable))
        TRY(start_windows_program(context, executable, install_dir, working_dir));
    else
        TRY(context.machine.processes->spawn_detached(executable.string(), {}, working_dir));
    return model::LaunchGameResult {true, path_to_string(executable), path_to_string(working_dir)};
}

}
