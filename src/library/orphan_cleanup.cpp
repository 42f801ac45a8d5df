/*
 * Takes the records of mods that have left the mods folder out of the store and counts what went
 * with them. cleanup_orphan_sidecars scans, opens the records for deployment, takes one snapshot
 * of them and passes it with each orphan to Cleanup::clean, which undoes a deployment, deletes the
 * record, then clears backups and, on request, residual files. That order matters, because the
 * later steps read the remaining records to learn what is still in use. The database handle is
 * released before the load order is rewritten and conflicts are recomputed.
 * inspect_orphan_sidecars runs the same scan and only summarizes it.
 */
#include "library/orphan_cleanup.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/log.h"
#include "base/text/path_text.h"
#include "deploy/backups.h"
#include "deploy/claims.h"
#include "deploy/enable.h"
#include "deploy/file_steps.h"
#include "deploy/persisted_conflicts.h"
#include "deploy/placement.h"
#include "deploy/uninstall.h"
#include "games/paradox_dlc_load.h"
#include "library/library_log.h"
#include "library/locked_commands.h"
#include "library/orphan_scan.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// A replaced root counts on its own: a record with no installed files but one replaced root still
// goes through uninstall.
bool has_deployment(model::SidecarModMetadata const& record)
{
    return !record.installed_files.empty() || !record.replaced_roots.empty();
}

// An original that the record's backups still hold for a target some
// enabled mod keeps covered: dropping the record would lose the way back.
bool holds_originals(model::SidecarModMetadata const& record)
{
    return std::ranges::any_of(record.installed_files, [](auto const& entry) { return entry.backup_path.has_value(); });
}

// Works on references to locals of cleanup_orphan_sidecars, so it must not outlive that call. It
// is filled there by position, so a change in the order of the fields has to be matched in that
// initializer.
struct Cleanup {
    storage::StorageContext const& context;
    model::GameView const& game;
    fs::path const& mods_dir;
    fs::path const& backups_root;
    bool clean_game_root;
    SQLite::Database& db;
    model::OrphanCleanupResult counts;
    // Set before the uninstall is tried, so conflicts are recomputed even when an uninstall fails
    // partway.
    bool deployment_changed = false;

    // Why the residual file must stay, or none when it may go.
    std::optional<std::string> keep_reason(std::string const& key, std::string const& target,
        model::SidecarModMetadata const& before,
        deploy::AllowedTargets const& allowed, deploy::OwnerIndex const& owners)
    {
        auto& files = *context.files;
        auto here = files.lstat(target);
        // A missing target yields "gone", which remove_residuals passes over without a log line.
        // Another lstat error keeps the file and becomes the logged reason.
        if (!here)
            return deploy::is_missing(here.error()) ? std::optional<std::string>("gone") : os_error_text(here.error());
        if (here->type != FileType::Regular && here->type != FileType::Symlink)
            return "not a file or link";
        if (auto inside = allowed.check(fs::path(target)); !inside)
            return inside.error();
        // The record's row is already deleted at this point, so the copy taken before the
        // uninstall is what still tells what the mod placed here.
        auto entry = std::ranges::find_if(before.installed_files, [&](auto const& e) { return e.target_path == target; });
        if (entry == before.installed_files.end()
            || !deploy::entry_in_place(files, mods_dir, key, *entry))
            return "no longer what the mod placed";
        if (auto owner = owners.top_enabled_owner(target))
            return "claimed by " + *owner;
        return std::nullopt;
    }

    // Runs after the orphan's row is deleted, so the owner index is built without the orphan and a
    // claim found there belongs to another mod. An error before the loop leaves the residual files
    // untouched.
    Result<void> remove_residuals(model::OrphanSidecarEntry const& orphan, model::SidecarModMetadata const& before)
    {
        auto rules = TRY(storage::get_import_rules(context, game.id));
        auto allowed = TRY(deploy::allowed_targets(context, game, mods_dir, rules, before));
        auto records = TRY(storage::select_all_sidecars(db));
        deploy::OwnerIndex owners(game, records);
        for (auto const& target : orphan.residual_files) {
            if (auto reason = keep_reason(orphan.file_name, target, before, allowed, owners)) {
                if (*reason != "gone")
                    logger()->info("residual file kept: file_name={}, path={}, reason={}",
                        log::outside(orphan.file_name), log::outside(target), log::outside(*reason));
                continue;
            }
            // A failure concerns this one target: it is logged, not counted, and the loop goes on
            // to the next.
            if (auto removed = deploy::clear_deploy_target(*context.files, fs::path(target)); !removed) {
                logger()->warn("移除残留文件失败 {}: {}", log::outside(target), log::outside(removed.error()));
                continue;
            }
            ++counts.residual_files_removed;
        }
        return {};
    }

    void remove_backup_dir(std::string const& key, bool existed)
    {
        auto folder = backups_root / key;
        // Only sets that no remaining record names go.
        auto records = storage::select_all_sidecars(db);
        // Without the records it is unknown which backup sets are still referenced, so nothing is
        // cleared.
        if (!records) {
            logger()->warn("移除 backup 目录失败 {}: {}", log::outside(folder), log::outside(records.error()));
            return;
        }
        if (auto cleared = deploy::clear_mod_replacements(context, game.id, key, deploy::referenced_backups(*records));
            !cleared) {
            logger()->warn("移除 backup 目录失败 {}: {}", log::outside(folder), log::outside(cleared.error()));
            return;
        }
        // Counted only if the folder was there at scan time and is gone now. One that stays
        // because it still holds referenced sets adds nothing.
        if (existed && !path_exists_no_follow(folder))
            ++counts.backup_dirs_removed;
    }

    bool path_exists_no_follow(fs::path const& path) const
    {
        return deploy::path_exists_no_follow(*context.files, path);
    }

    void clean(model::OrphanSidecarEntry const& orphan, storage::SidecarMap const& records)
    {
        auto const& key = orphan.file_name;
        // The snapshot is read after the scan, so the key may be missing from it; an empty record
        // then stands in.
        auto found = records.find(key);
        model::SidecarModMetadata before = found == records.end() ? model::SidecarModMetadata {} : found->second;
        auto checked_key = validate_file_name(key);
        // As the scan found it, before a settled or new uninstall released it.
        bool const backups_existed = orphan.has_backup_dir;

        if (has_deployment(before)) {
            deployment_changed = true;
            // On failure the record and its backups are left alone, since they are what a later
            // attempt needs to restore the game's files.
            if (auto uninstalled = deploy::uninstall_mod_files(context, game, mods_dir, key); !uninstalled) {
                logger()->warn("orphan left in place, its deployment could not be taken out: file_name={}, error={}",
                    log::outside(key), log::outside(uninstalled.error()));
                return;
            }
            // The snapshot dates from before the uninstall, so the row is read again to see what
            // the uninstall left in it.
            auto after = storage::select_sidecar(db, key);
            if (!after) {
                logger()->warn("清理 sidecar 失败 {}: {}", log::outside(key), log::outside(after.error()));
                return;
            }
            if (after->state == storage::SidecarRow::State::Found && holds_originals(after->record)) {
                auto record = after->record;
                // The scan skips hidden records that list installed files, and a record that holds
                // originals lists at least one, so later scans will not report this one as an
                // orphan.
                record.hidden = true;
                if (auto kept = storage::upsert_sidecar(db, key, record); !kept)
                    logger()->warn("清理 sidecar 失败 {}: {}", log::outside(key), log::outside(kept.error()));
                else
                    logger()->info("orphan kept as a hidden backup chain: file_name={}, installed_files={}",
                        log::outside(key), record.installed_files.size());
                return;
            }
        }
        // The row goes before the backups because remove_backup_dir spares sets that a stored
        // record still names. If the delete fails, backups and residual files stay as they are.
        if (auto deleted = storage::delete_sidecar(db, key); !deleted) {
            logger()->warn("清理 sidecar 失败 {}: {}", log::outside(key), log::outside(deleted.error()));
            return;
        }
        if (orphan.has_backup_dir && checked_key)
            remove_backup_dir(*checked_key, backups_existed);
        // Counts the deleted row, whether or not clearing its backups succeeded; trouble with
        // residual files below does not take it back.
        ++counts.sidecar_removed;
        if (clean_game_root) {
            if (auto removed = remove_residuals(orphan, before); !removed)
                logger()->warn("移除残留文件失败 {}: {}", log::outside(key), log::outside(removed.error()));
        }
    }
};

// Returns how many names left the order, taken from its length: an order that shrinks from 5 names
// to 3 gives 2. An unknown game is no error and gives 0.
Result<std::uint64_t> drop_from_mod_order(storage::StorageContext const& context, std::string_view game_id,
    std::set<std::string> const& keys)
{
    std::uint64_t dropped = 0;
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        auto game = std::ranges::find_if(games, [&](auto const& g) { return g.id == game_id; });
        if (game == games.end())
            return {};
        auto const before = game->mod_order.size();
        games::drop_names_in_set(game->mod_order, keys);
        dropped = before - game->mod_order.size();
        return {};
    }));
    return dropped;
}

}

Result<model::OrphanScanResult> inspect_orphan_sidecars(
    storage::StorageContext const& context, std::string_view game_id, ModEntryLister const& lister)
{
    auto view = TRY(load_game_view(context, game_id, lister));
    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    auto orphans = TRY(scan_orphan_sidecars(context, view.id, fs::path(*view.mods_dir)));
    return summarize_orphan_scan(std::move(orphans));
}

Result<model::OrphanCleanupResult> cleanup_orphan_sidecars(
    storage::StorageContext const& context, std::string_view game_id, bool clean_game_root, ModEntryLister const& lister)
{
    auto view = TRY(load_game_view(context, game_id, lister));
    if (!view.mods_dir)
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path const mods_dir(*view.mods_dir);
    auto orphans = TRY(scan_orphan_sidecars(context, view.id, mods_dir));
    // With no orphans the call ends here, before the records are opened for deployment.
    if (orphans.empty())
        return model::OrphanCleanupResult {};

    auto root = TRY(storage::resolve_storage_root(context));
    // The id becomes a folder name in the backup path, so it is validated before it is joined.
    auto checked_game_id = TRY(validate_file_name(view.id));
    auto const backups_root = root / deploy::kModReplacementsFolder / checked_game_id;
    // The deployment start: a cut-off run settled, unreadable records refused.
    auto db = TRY(deploy::open_records_for_deployment(context, view.id, mods_dir));
    auto records = TRY(storage::select_all_sidecars(*db));
    Cleanup cleanup {context, view, mods_dir, backups_root, clean_game_root, *db, {}, false};
    std::set<std::string> keys;
    for (auto const& orphan : orphans) {
        keys.insert(orphan.file_name);
        cleanup.clean(orphan, records);
    }
    // From here on cleanup.db refers to a closed handle; only the counters and deployment_changed
    // may still be read from cleanup.
    db.reset();
    auto result = cleanup.counts;
    result.mod_order_removed = TRY(drop_from_mod_order(context, view.id, keys));
    if (cleanup.deployment_changed) {
        // A failed recomputation is only logged, because the cleanup itself is done and its counts
        // are still returned.
        if (auto recomputed = deploy::recompute_persisted_conflicts(context, view); !recomputed)
            log_recompute_failure(view.id, recomputed.error());
    }
    return result;
}

}
