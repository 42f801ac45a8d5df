#include "library/game_mods.h"

#include "storage/write_locks.h"

namespace korvel::library {

std::optional<Result<std::size_t>> sync_when_lock_free(
    ImportSetup const& setup, std::string const& game_id, std::filesystem::path const& mods_dir, SyncTranslation translation)
{
    return storage::try_game_write_step(
        game_id, "sync_existing_mods", [&] { return sync_existing_mods(setup, game_id, mods_dir, translation); });
}

Result<std::vector<model::ModListEntry>> get_game_mods(ImportSetup const&, std::string const&, ModListDepth)
{
    return fail_text("该功能尚未构建：get_game_mods");
}

void apply_paradox_enabled_state(games::ParadoxPlaces const&, games::ParadoxGame const&, std::filesystem::path const&,
    std::vector<model::ModListEntry>&, deploy::InstallModeMap const&, std::string_view)
{
}

}
