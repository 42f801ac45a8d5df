/*
 * Turns a game's view into a set-up check: the paths are copied over, the folders are looked up on
 * disk, and the findings become warning texts. The check by id loads the view first and passes a
 * failed lookup on, so both entry points judge by the same code.
 */
#include "games/validation.h"

#include "games/path_lookup.h"
#include "games/game_view.h"

namespace korvel::games {

namespace {

bool exists(std::optional<std::string> const& path)
{
    return path && path_exists(std::filesystem::path(*path));
}

}

model::GameSetupCheck check_game_setup(model::GameView const& view)
{
    model::GameSetupCheck check;
    check.game_id = view.id;
    check.install_dir = view.install_dir;
    check.executable_path = view.executable_path;
    check.mods_dir = view.mods_dir;
    check.saves_dir = view.saves_dir;
    check.install_dir_exists = exists(view.install_dir);
    // No disk lookup here: a path present in the view counts as a found executable.
    check.executable_exists = view.executable_path.has_value();
    check.mods_dir_exists = exists(view.mods_dir);
    check.saves_dir_exists = exists(view.saves_dir);

    // Each chain stops at its first problem, so the executable is judged only once its folder
    // exists.
    if (!view.install_dir)
        check.warnings.emplace_back("尚未配置安装目录。");
    else if (!check.install_dir_exists)
        check.warnings.emplace_back("安装目录不存在。");
    else if (!check.executable_exists)
        check.warnings.emplace_back("安装目录存在，但未找到可执行文件。");
    if (!view.mods_dir)
        check.warnings.emplace_back("尚未配置模组目录。");
    else if (!check.mods_dir_exists)
        check.warnings.emplace_back("模组目录不存在。");
    if (!view.saves_dir)
        check.warnings.emplace_back("尚未配置存档目录。");
    else if (!check.saves_dir_exists)
        check.warnings.emplace_back("存档目录不存在。");
    return check;
}

Result<model::GameSetupCheck> validate_game_setup(storage::StorageContext const& context, std::string_view game_id)
{
    auto view = TRY(games::load_game_view_basic(context, game_id));
    return check_game_setup(view);
}

}
