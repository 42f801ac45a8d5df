/*
 * Resolves a game key to its table row, and the row to a folder on this machine by building a list
 * of candidates and taking the first that exists. The index folder, the path of `dlc_load.json`
 * and the records for display all derive from that one lookup, which asks the machine only through
 * ParadoxPlaces. No result is kept here between calls, so a folder that appears later is found by
 * the next call.
 */
#include "games/paradox_games.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <system_error>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/detection.h"
#include "games/save_dirs.h"
#include "platform/folders.h"
#include "storage/import_rules_store.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kParadoxFolder = "Paradox Interactive";

// A variable set to the empty string counts as unset, so it cannot yield a path relative to the
// working directory.
std::optional<fs::path> env_path(ParadoxPlaces const& places, std::string_view name)
{
    auto value = places.env(name);
    if (!value || value->empty())
        return std::nullopt;
    return fs::path(*value);
}

}

std::vector<ParadoxGame> const& paradox_known_games()
{
    // The text fields are views of string literals, so copies of a row stay valid for the whole
    // run. Keys must be lower case, because find_paradox_game lowers its input and compares
    // exactly: " EU4 " finds "eu4", while a row keyed "EU4" would never match.
    static std::vector<ParadoxGame> const games {
        {"eu4", "欧陆风云 IV", "Europa Universalis IV", "eu4.exe", "Europa Universalis IV",
            "索引法已实测通过（探针文件确认游戏确实读了外部目录）", ParadoxEnableKind::DlcLoad, "236850"},
        {"hoi4", "钢铁雄心 IV", "Hearts of Iron IV", "hoi4.exe", "Hearts of Iron IV", "与 EU4 同代，机制相同",
            ParadoxEnableKind::DlcLoad, "394360"},
        {"stellaris", "群星", "Stellaris", "stellaris.exe", "Stellaris", "与 EU4 同代，机制相同",
            ParadoxEnableKind::DlcLoad, "281990"},
        {"ck3", "十字军之王 III", "Crusader Kings III", "binaries\\ck3.exe", "Crusader Kings III",
            "有 dlc_load.json，但新版启动器以 launcher-v2.sqlite 为准；用本工具直接启动 exe（绕过启动器）是否可行尚未实测",
            ParadoxEnableKind::DlcLoad, "1158310"},
        {"vic3", "维多利亚 3", "Victoria 3", "binaries\\victoria3.exe", "Victoria 3",
            "没有 dlc_load.json，启用状态只在 launcher-v2.sqlite 里；本模块只能生成索引", ParadoxEnableKind::Sqlite,
            "529340"},
    };
    return games;
}

std::optional<ParadoxGame> find_paradox_game(std::string_view key)
{
    auto const wanted = lower_case(trim_text(key));
    for (auto const& game : paradox_known_games()) {
        if (game.key == wanted)
            return game;
    }
    return std::nullopt;
}

ParadoxPlaces ParadoxPlaces::from(platform::Machine const& machine)
{
    return {[environment = machine.environment](std::string_view name) { return environment->get(name); },
        [machine] { return games::steam_libraries(storage::StorageContext::from(machine)); }};
}

Result<ParadoxUserDir> paradox_user_dir(ParadoxPlaces const& places, ParadoxGame const& game)
{
    auto const home = env_path(places, "HOME");
    auto data_home = env_path(places, "XDG_DATA_HOME");
    // The XDG default: with HOME=/home/u and XDG_DATA_HOME unset or empty, the data folder is
    // /home/u/.local/share.
    if (!data_home && home)
        data_home = *home / ".local" / "share";

    std::vector<ParadoxUserDir> candidates;
    if (data_home)
        candidates.push_back({*data_home / kParadoxFolder / game.user_dir, ParadoxPathForm::Native});
    // An empty function stands for no Steam libraries; calling it would throw.
    auto const libraries = places.steam_libraries ? places.steam_libraries() : std::vector<fs::path> {};
    for (auto const& library : libraries) {
        // The path form travels with the folder, because an index file written there must hold
        // paths that the build using the folder can read.
        auto documents = proton_user_dir(library, game.steam_app_id) / "Documents";
        candidates.push_back({documents / kParadoxFolder / game.user_dir, ParadoxPathForm::Wine});
    }
    for (auto const& candidate : candidates) {
        if (platform::is_directory_path(candidate.path))
            return candidate;
    }
    // Reached when no candidate exists. Without HOME this fails even if XDG_DATA_HOME is set. On
    // success only Documents is known to exist, not the answered folder, so a caller must create
    // what it writes into.
    if (!home || !platform::is_directory_path(*home / "Documents"))
        return fail_text(std::string(kDocumentsNotFound));
    return ParadoxUserDir {*home / "Documents" / kParadoxFolder / game.user_dir, ParadoxPathForm::Native};
}

Result<fs::path> paradox_mod_index_dir(ParadoxPlaces const& places, ParadoxGame const& game)
{
    return TRY(paradox_user_dir(places, game)).path / "mod";
}

Result<fs::path> paradox_dlc_load_path(ParadoxPlaces const& places, ParadoxGame const& game)
{
    return TRY(paradox_user_dir(places, game)).path / "dlc_load.json";
}

std::string unknown_paradox_key_text(std::string_view key)
{
    return fmt::format("未知的 P社 游戏标识：{}", key);
}

std::vector<ParadoxGameInfo> paradox_games(ParadoxPlaces const& places)
{
    std::vector<ParadoxGameInfo> infos;
    for (auto const& game : paradox_known_games()) {
        ParadoxGameInfo info {game, {}, {}, game.enable_kind == ParadoxEnableKind::DlcLoad};
        // A failed lookup is dropped here, so one game without a folder does not hide the others.
        if (auto user_dir = paradox_user_dir(places, game)) {
            info.user_dir_path = path_to_string(user_dir->path);
            info.index_dir_path = path_to_string(user_dir->path / "mod");
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

Result<std::string> paradox_open_index_dir(ParadoxPlaces const& places, std::string_view game_key)
{
    auto game = find_paradox_game(game_key);
    if (!game)
        return fail_text(unknown_paradox_key_text(game_key));
    auto index_dir = TRY(paradox_mod_index_dir(places, *game));
    if (auto made = make_dirs(platform::posix_file_layer(), index_dir); !made)
        return fail("创建索引目录失败：{}", made.error());
    return path_to_string(index_dir);
}

Result<std::optional<ParadoxGame>> paradox_mode_game(storage::StorageContext const& context, std::string_view game_id)
{
    auto rules = TRY(storage::get_import_rules(context, game_id));
    if (!rules.paradox || !rules.paradox->enabled)
        return std::optional<ParadoxGame>();
    auto game = find_paradox_game(rules.paradox->game_key);
    // An enabled rule with an unknown key is an error, while an absent or disabled rule answers
    // none; a misspelt key would otherwise look like a game without the mode.
    if (!game)
        return fail("P社 模式里的游戏标识无效：{}", rules.paradox->game_key);
    return game;
}

}
