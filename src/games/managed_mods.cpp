/*
 * Chooses, creates and records the folder a game's mods are imported into, and keeps the manager's
 * own sub-folders there under their plain names. An import goes from the registry entry to a
 * folder path, and a newly chosen path is stored in the registry first and then copied into the
 * per-game record. The repair is split in two: one pass collects the renames that are due, and the
 * check and the rename itself both start from that list. The name helpers work on text alone and
 * never touch the disk.
 */
#include "games/managed_mods.h"
#include "platform/file_layer.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/json/json.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/path_lookup.h"
#include "model/codecs.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "games/game_view.h"
#include "storage/store_lock.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// The suffix and the folder names are compared byte for byte, so "Orders" stands for none of the
// four.
constexpr std::string_view kDisabledSuffix = ".disabled";
constexpr std::array<std::string_view, 4> kManagerFolders {"misc", "orders", "metadata", "conflicts"};

std::string_view without_disabled_suffix(std::string_view name)
{
    if (name.ends_with(kDisabledSuffix))
        name.remove_suffix(kDisabledSuffix.size());
    return name;
}

bool is_prefix_filler(char c)
{
    return c == ' ' || c == '-' || c == '_';
}

}

std::string strip_sequence_prefix(std::string_view name)
{
    // Six is the shortest length that holds four digits, one filler and one character of a name,
    // so "0001_" comes back whole.
    if (name.size() < 6)
        return std::string(name);
    for (std::size_t i = 0; i < 4; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::string(name);
    }
    if (!is_prefix_filler(name[4]))
        return std::string(name);
    // A run of mixed fillers goes as a whole: "0001 - misc" becomes "misc". A name with nothing
    // but fillers after the digits, such as "0001__", becomes empty.
    std::size_t rest = 5;
    while (rest < name.size() && is_prefix_filler(name[rest]))
        ++rest;
    return std::string(name.substr(rest));
}

std::optional<std::string> managed_subfolder_name(std::string_view name)
{
    // The suffix goes first, then the prefix: "0001_orders.disabled" becomes "0001_orders" and
    // then "orders".
    std::string bare = strip_sequence_prefix(without_disabled_suffix(name));
    for (auto folder : kManagerFolders) {
        if (bare == folder)
            return std::string(folder);
    }
    return std::nullopt;
}

Result<fs::path> ensure_managed_mods_dir(storage::StorageContext const& context, std::string_view name)
{
    // The store use is held until the function returns, so the folder is looked up and created
    // under it.
    auto store_use = TRY(storage::use_store(context));
    auto folder_name = TRY(validate_file_name(name));
    auto mods = TRY(storage::storage_mods_dir(context));
    fs::path folder = mods / folder_name;
    TRY(platform::ensure_dir(folder));
    return folder;
}

Result<std::string> resolve_import_mods_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto store_use = TRY(storage::use_store(context));
    auto games = TRY(storage::load_user_games(context));
    auto game = TRY(games::find_game_by_id(games, game_id));
    // A folder the user chose wins: it is created if needed and returned trimmed, with neither the
    // registry nor the per-game record written.
    if (game.mods_dir && !trim_text(*game.mods_dir).empty()) {
        auto folder = trim_text(*game.mods_dir);
        TRY(platform::ensure_dir(fs::path(folder)));
        return folder;
    }
    // The folder is named after the first of these that is not blank: the display name, the
    // storage key, then the id. Blankness is tested on trimmed text, but the text passed on is
    // untrimmed.
    std::string name = game.id;
    if (!trim_text(game.name).empty())
        name = game.name;
    else if (game.mod_storage_key && !trim_text(*game.mod_storage_key).empty())
        name = *game.mod_storage_key;
    auto folder = TRY(ensure_managed_mods_dir(context, name));
    TRY(platform::ensure_dir(folder));
    auto text = path_to_string(folder);
    // Stays empty when the list given to the update no longer holds the game. The folder is then
    // still returned, but no per-game record is written for it.
    std::optional<model::UserGame> changed;
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& list) -> Result<void> {
        // The entry is looked up again by id because the update works on its own list, not on the
        // one loaded above. Only the folder changes, so the entry's other fields stay as that list
        // has them.
        for (auto& entry : list) {
            if (entry.id == game.id) {
                entry.mods_dir = text;
                changed = entry;
                break;
            }
        }
        return {};
    }));
    // Written from the entry as updated, so the record describes the same game state as the
    // registry.
    if (changed)
        TRY(save_legacy_game_config(context, *changed));
    return text;
}

namespace {

// The (folder, canonical name) pairs a repair would rename, in listing order.
Result<std::vector<std::pair<fs::path, fs::path>>> pending_manager_folder_renames(fs::path const& mods_dir)
{
    std::vector<std::pair<fs::path, fs::path>> renames;
    // A mods folder that does not exist has nothing to repair and is no error.
    if (!platform::is_directory_path(mods_dir))
        return renames;
    std::error_code error;
    fs::directory_iterator it(mods_dir, error);
    if (error)
        return fail_text(os_error_text(error));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        std::error_code kind_error;
        // An entry whose kind cannot be read is passed over like a plain file, so it does not stop
        // the repair of the others.
        if (!it->is_directory(kind_error))
            continue;
        auto name = utf8_lossy(it->path().filename().string());
        auto canonical = managed_subfolder_name(name);
        // A folder that already has its canonical name is left out. The pair keeps the path as
        // listed, since the lossy text serves only for the comparison.
        if (canonical && *canonical != name)
            renames.emplace_back(it->path(), mods_dir / *canonical);
    }
    return renames;
}

}

Result<bool> manager_folder_names_need_repair(fs::path const& mods_dir)
{
    auto renames = TRY(pending_manager_folder_renames(mods_dir));
    // A rename whose target is taken does not count. With both "orders" and "0001_orders" present
    // the answer is false, so the same folder does not ask for a repair again and again.
    return std::ranges::any_of(renames, [](auto const& rename) { return !platform::path_entry_exists(rename.second); });
}

Result<void> normalize_manager_folder_names(fs::path const& mods_dir)
{
    std::error_code error;
    // The list is complete before the first rename, so the folder is not changed while it is being
    // read. With "0001_orders" and "0002_orders", the first one listed becomes "orders" and the
    // other keeps its name.
    for (auto const& [folder, target] : TRY(pending_manager_folder_renames(mods_dir))) {
        // The link itself is examined, not what it points to, so a dangling link also counts as a
        // taken name. A status that cannot be read leaves the folder alone too.
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found)
            continue;
        // The move refuses an existing target, which covers a folder that appears after the check
        // above. The first failure ends the repair, and renames already done stay.
        if (auto moved = platform::posix_file_layer().rename_no_replace(folder, target); !moved)
            return fail_text(os_error_text(moved.error()));
    }
    return {};
}

// Only the blank test trims; the key comes back with its spaces, as the record's title needs it.
std::string legacy_config_key(model::UserGame const& game)
{
    if (game.mod_storage_key && !trim_text(*game.mod_storage_key).empty())
        return *game.mod_storage_key;
    return game.id;
}

Result<fs::path> legacy_game_config_path(storage::StorageContext const& context, model::UserGame const& game)
{
    auto key = TRY(validate_file_name(legacy_config_key(game)));
    return TRY(storage::app_data_dir(context)) / "configs" / (key + ".json");
}

Result<void> save_legacy_game_config(storage::StorageContext const& context, model::UserGame const& game)
{
    auto title = legacy_config_key(game);
    auto configs = TRY(storage::app_data_dir(context)) / "configs";
    TRY(platform::ensure_dir(configs));
    auto file_title = TRY(validate_file_name(title));
    model::LegacyGameConfigFile config;
    // The title as the game holds it: older installations matched on it untrimmed.
    config.game_title = title;
    // Missing optional values are written as null, so the four keys are present in each file.
    config.display_name = game.name;
    if (game.install_dir) {
        // A blank hint records the install folder itself; the registry reads
        // the hint back from this path when it takes the file in again.
        fs::path install(*game.install_dir);
        // Install folder "/games/X" with hint "bin/x.exe" gives "/games/X/bin/x.exe". An absolute
        // hint would replace the install folder, as joining paths does.
        config.exe_path = path_to_string(
            trim_text(game.executable_hint).empty() ? install : install / game.executable_hint);
    }
    config.save_path = game.saves_dir;
    // Older installations wrote the keys in byte order; a sorted object keeps that.
    nlohmann::json file {
        {"displayName", config.display_name},
        {"exePath", config.exe_path ? nlohmann::json(*config.exe_path) : nlohmann::json(nullptr)},
        {"gameTitle", config.game_title},
        {"savePath", config.save_path ? nlohmann::json(*config.save_path) : nlohmann::json(nullptr)},
    };
    return write_file_atomic(configs / (file_title + ".json"), json::write_pretty(file));
}

}
