#include "library/game_mods.h"

#include "base/log.h"
#include "base/text/path_text.h"
#include "games/game_view.h"
#include "games/paradox_dlc_load.h"
#include "games/paradox_launcher.h"
#include "library/mod_list.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

auto logger()
{
    return log::get("korvel_lib::mod_manager");
}

constexpr std::string_view kDisabledSuffix = ".disabled";

std::string without_disabled_suffixes(std::string name)
{
    while (name.ends_with(kDisabledSuffix))
        name.resize(name.size() - kDisabledSuffix.size());
    return name;
}

bool has_install_mode(deploy::InstallModeMap const& modes, std::string_view game_id, std::string const& name)
{
    auto found = modes.find(deploy::install_mode_key(game_id, name));
    return found != modes.end() && deploy::install_mode_from_text(found->second) != deploy::InstallMode::None;
}

Result<void> apply_paradox_state_if_managed(ImportSetup const& setup, std::string const& game_id,
    fs::path const& mods_dir, std::vector<model::ModListEntry>& entries)
{
    auto game = TRY(games::paradox_mode_game(setup.context, game_id));
    if (!game)
        return {};
    auto modes = TRY(deploy::read_install_modes(setup.context));
    apply_paradox_enabled_state(games::ParadoxPlaces::from(setup.context.machine), *game, mods_dir, entries, modes, game_id);
    return {};
}

}

std::optional<Result<std::size_t>> sync_when_lock_free(
    ImportSetup const& setup, std::string const& game_id, fs::path const& mods_dir, SyncTranslation translation)
{
    return storage::try_game_write_step(
        game_id, "sync_existing_mods", [&] { return sync_existing_mods(setup, game_id, mods_dir, translation); });
}

Result<std::vector<model::ModListEntry>> get_game_mods(
    ImportSetup const& setup, std::string const& game_id, ModListDepth depth)
{
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(setup.context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    std::vector<model::ModListEntry> entries;
    if (!game.mods_dir)
        return entries;
    fs::path const mods_dir = path_buf_from(*game.mods_dir);
    if (!platform::is_directory_path(mods_dir))
        return entries;
    bool const deep = depth == ModListDepth::Deep;
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    bool const need_initial_sync = records.empty();
    logger()->info("get_game_mods: game_id={}, deep_scan={}, mods_dir={}, sidecar_count={}, need_initial_sync={}",
        log::outside(game_id), deep, log::outside(mods_dir), records.size(), need_initial_sync);
    if (deep || need_initial_sync) {
        // A first quick list must answer soon: what it records is translated by a later deep list.
        auto const translation = need_initial_sync ? SyncTranslation::Skip : SyncTranslation::Translate;
        if (auto synced = sync_when_lock_free(setup, game_id, mods_dir, translation)) {
            std::size_t const count = TRY(std::move(*synced));
            records = TRY(storage::load_all_sidecars(mods_dir, game_id));
            logger()->info("get_game_mods: sync complete game_id={}, deep_scan={}, synced={}, sidecar_count={}",
                log::outside(game_id), deep, count, records.size());
        }
    }
    auto const order = ordered_names_or_fallback(records, game.mod_order);
    if (deep)
        entries = TRY(list_mod_entries(mods_dir, order, records));
    else
        entries = list_sidecar_mod_entries(mods_dir, order, records);
    TRY(apply_paradox_state_if_managed(setup, game_id, mods_dir, entries));
    prepare_mod_list_for_view(entries);
    return entries;
}

void apply_paradox_enabled_state(games::ParadoxPlaces const& places, games::ParadoxGame const& game,
    fs::path const& mods_dir, std::vector<model::ModListEntry>& entries, deploy::InstallModeMap const& install_modes,
    std::string_view game_id)
{
    auto user_dir = games::paradox_user_dir(places, game);
    if (!user_dir)
        return;
    fs::path const index_dir = user_dir->path / "mod";
    auto const dlc_load = games::read_dlc_load(user_dir->path / "dlc_load.json");
    std::size_t enabled = 0;
    for (auto& entry : entries) {
        std::string const name = without_disabled_suffixes(entry.file_name);
        if (has_install_mode(install_modes, game_id, name))
            continue;
        entry.enabled = games::paradox_content_enabled(index_dir, mods_dir, name, dlc_load.enabled_mods, user_dir->form);
        if (entry.enabled)
            ++enabled;
    }
    logger()->info(
        "[pdx] 列表已按 dlc_load.json 覆盖启用状态：game={}, 条目={}, 已启用={}", game.key, entries.size(), enabled);
}

}
