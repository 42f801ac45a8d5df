/*
 * Adds up the mod records of all registered games into one summary, loading each game's records
 * from its mods folder.
 */
#include "library/mod_counts.h"

#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

Result<model::ModCountSummary> get_mod_count_summary(storage::StorageContext const& context)
{
    // Kept alive until the return, so it spans every load below.
    storage::ReaderWriteSteps reader;
    auto games = TRY(storage::load_user_games(context));
    model::ModCountSummary summary;
    // Includes games without a mods folder, which the loop skips.
    summary.games_total = games.size();
    for (auto const& game : games) {
        if (!game.mods_dir)
            continue;
        fs::path const mods_dir(*game.mods_dir);
        if (!platform::path_entry_exists(mods_dir))
            continue;
        // Two games naming one folder both count it: each is counted by its own.
        auto records = storage::load_all_sidecars(mods_dir, game.id);
        // Records that fail to load count as none, so one game cannot fail the summary.
        if (!records || records->empty())
            continue;
        summary.mods_total += records->size();
        ++summary.games_with_mods;
    }
    return summary;
}

}
