/*
 * Gathers what can be filled in for a game from its name, launcher hint and executable hint. The
 * name keys and the trimmed hint drive a library search, and a Steam hit also yields a Proton user
 * folder that widens the search for saves. The two searches are reported separately, so saves can
 * be found when no install is, and the other way round.
 */
#include "games/known_paths.h"

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/detection.h"
#include "games/name_keys.h"
#include "games/save_dirs.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// The number of components the executable lies below the install folder.
std::optional<std::uint32_t> launch_level_of(fs::path const& executable, fs::path const& install_dir)
{
    // Compares whole components, so /g/A is no prefix of /g/AB/x.exe. With /g/A as the install
    // folder, /g/A/bin/x.exe gives 2 and /g/A/x.exe gives 1.
    auto exe = executable.begin();
    for (auto const& part : install_dir) {
        // A trailing slash yields an empty component, which must not count as a level or break the
        // match.
        if (part.empty())
            continue;
        while (exe != executable.end() && exe->empty())
            ++exe;
        if (exe == executable.end() || *exe != part)
            return std::nullopt;
        ++exe;
    }
    std::uint32_t count = 0;
    for (; exe != executable.end(); ++exe) {
        if (!exe->empty())
            ++count;
    }
    // An executable path equal to the install folder has no level.
    if (count == 0)
        return std::nullopt;
    return count;
}

}

model::DetectedGamePaths detect_known_game_paths(
    storage::StorageContext const& context, model::DetectKnownGamePathsInput const& input)
{
    auto keys = game_name_keys(input.name, input.launcher_hint);
    std::optional<std::string> hint;
    if (input.executable_hint) {
        // A blank hint counts as none, which skips the library search and selects the message
        // asking for an executable.
        auto trimmed = trim_text(*input.executable_hint);
        if (!trimmed.empty())
            hint = std::move(trimmed);
    }
    std::optional<DetectedInstall> install;
    if (hint)
        install = detect_game_libraries(context, keys, *hint);

    std::optional<fs::path> proton_user;
    // Both the app id and the library are needed to form the Proton folder; otherwise the save
    // search runs without it.
    if (install && install->steam_app_id && install->steam_library)
        proton_user = proton_user_dir(*install->steam_library, *install->steam_app_id);
    auto saves = known_game_save_dirs(context, keys, input.default_save_path, hint, proton_user);

    model::DetectedGamePaths answer;
    if (install) {
        answer.game_path = path_to_string(install->executable);
        answer.install_dir = path_to_string(install->install_dir);
        answer.launch_level = launch_level_of(install->executable, install->install_dir);
        answer.platform = install->platform;
        answer.messages.push_back(fmt::format("已从 {} 平台库定位游戏启动程序。", install->platform));
    } else if (!hint) {
        answer.messages.emplace_back("请先填写运行程序 EXE，或继续手动选择游戏路径。");
    } else {
        answer.messages.emplace_back("未在已登记的 Steam 或 Epic 平台库中找到该游戏，已保留手动填写入口。");
    }
    if (saves) {
        answer.saves_dir = path_to_string(*saves);
        answer.messages.emplace_back("已定位现有存档目录。");
    } else {
        answer.messages.emplace_back("未找到现有存档目录，可继续手动选择。");
    }
    return answer;
}

}
