/*
 * Finds records whose mod no longer has an entry in the mods folder and notes what is left of
 * each: targets that still exist and whether there is a backup folder. scan_orphan_sidecars first
 * copies the records into memory, then compares them with the disk. summarize_orphan_scan turns
 * its list into totals.
 */
#include "library/orphan_scan.h"

#include <system_error>

#include "base/log.h"
#include "base/text/path_text.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace {

constexpr std::size_t kProtectedSampleLimit = 8;

// Follows links, so a dangling link counts as absent, and so does a path whose check fails.
bool exists_following_links(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

// Quotes and backslashes are escaped: the items a and b"c give ["a", "b\"c"], and an empty list
// gives [].
std::string quoted_list(std::vector<std::string> const& items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

}

Result<std::vector<model::OrphanSidecarEntry>> scan_orphan_sidecars(
    storage::StorageContext const& context, std::string_view game_id, std::filesystem::path const& mods_dir)
{
    std::vector<model::OrphanSidecarEntry> orphans;
    if (!exists_following_links(mods_dir))
        return orphans;
    // A folder without a database has no records: the scan creates none. A
    // file that lost its table is mended as the game's write step.
    if (!exists_following_links(storage::sidecar_db_path(mods_dir)))
        return orphans;

    storage::SidecarMap records;
    {
        // The handle lives only in this block, so the database is closed before the disk checks
        // start.
        auto db = storage::open_sidecar_db_for_reading(mods_dir, game_id);
        if (!db)
            return fail_text(db.error());
        auto all = storage::select_all_sidecars(**db);
        if (!all)
            return fail_text(all.error());
        records = std::move(*all);
    }
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return fail_text(root.error());
    auto checked_game_id = validate_file_name(game_id);
    if (!checked_game_id)
        return fail_text(checked_game_id.error());
    auto const backups = *root / "mod-replacements" / *checked_game_id;

    std::size_t protected_count = 0;
    std::vector<std::string> samples;
    for (auto const& [key, record] : records) {
        // Both conditions are needed: a hidden record that lists no installed files goes on to the
        // checks below and can be reported as an orphan.
        if (record.hidden == true && !record.installed_files.empty()) {
            ++protected_count;
            // The count goes on after the sample is full: 11 protected records are logged as 11,
            // with 8 of them named. A key "a" with 3 files appears as a:3.
            if (samples.size() < kProtectedSampleLimit)
                samples.push_back(fmt::format("{}:{}", key, record.installed_files.size()));
            continue;
        }
        if (storage::mod_entry_exists(mods_dir, key))
            continue;
        model::OrphanSidecarEntry entry;
        for (auto const& file : record.installed_files)
            if (file.target_path && exists_following_links(*file.target_path))
                entry.residual_files.push_back(*file.target_path);
        auto checked_key = validate_file_name(key);
        // A key that is not a valid file name cannot be joined to the backup path, so its record
        // is left out of the result.
        if (!checked_key)
            continue;
        entry.has_backup_dir = exists_following_links(backups / *checked_key);
        entry.file_name = key;
        entry.display_name = record.name;
        orphans.push_back(std::move(entry));
    }
    if (protected_count > 0)
        log::get("korvel_lib::mod_manager")
            ->info("orphan sidecar scan protected hidden backup chain: game_id={}, protected_count={}, protected_sample={}",
                log::outside(game_id), protected_count, log::outside(quoted_list(samples)));
    return orphans;
}

// The totals are taken before the list is moved into the result, which empties the parameter.
model::OrphanScanResult summarize_orphan_scan(std::vector<model::OrphanSidecarEntry> orphans)
{
    model::OrphanScanResult result;
    for (auto const& entry : orphans) {
        result.residual_file_count += entry.residual_files.size();
        if (entry.has_backup_dir)
            ++result.backup_dir_count;
    }
    result.orphans = std::move(orphans);
    return result;
}

}
