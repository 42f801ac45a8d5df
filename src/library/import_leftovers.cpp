/*
 * Clears what interrupted imports left on disk and hands back a text for each removal or game
 * sweep that failed. settle_import_leftovers finds the storage root, empties its work folders,
 * then sweeps the mods folder of each game that keeps it below the root's "mods", inside that
 * game's write lock. One Swept value travels through the sweeps and gathers the count and the
 * failures, so one stubborn folder does not stop the rest. is_left_empty_folder holds the rule
 * that parts an abandoned folder from a recorded mod.
 */
#include "library/import_leftovers.h"

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "library/library_log.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/store_migration.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// A pack import extracts into ".integrated-pack-<stamp>.extract" beside the
// mods folder; its ".new" and ".backup" siblings belong to the swap journal.
bool is_pack_extraction(std::string_view name)
{
    return name.starts_with(".integrated-pack-") && name.ends_with(".extract");
}

struct Swept {
    std::size_t removed = 0;
    std::vector<std::string> failures;

    // A tree counts once however many files it held; a failure is kept as text and the sweep goes
    // on.
    void remove(FileLayer& files, fs::path const& path)
    {
        if (auto done = remove_tree(files, path); done)
            ++removed;
        else
            failures.push_back(fmt::format("清理中断的导入残留失败（{}）：{}", path.string(), done.error()));
    }
};

void sweep_work_folders(FileLayer& files, fs::path const& root, Swept& swept)
{
    for (auto name : storage::kWorkFolders) {
        auto const folder = root / name;
        // lstat looks at the entry itself, so a work folder that is a link is skipped and nothing
        // behind it is removed.
        auto info = files.lstat(folder);
        if (!info || info->type != FileType::Directory)
            continue;
        auto entries = files.read_dir(folder);
        if (!entries)
            continue;
        for (auto const& entry : *entries)
            swept.remove(files, folder / entry);
    }
}

Result<void> sweep_mods_folder(
    storage::StorageContext const& context, std::string const& game_id, fs::path const& mods_dir, Swept& swept)
{
    auto& files = *context.files;
    if (auto info = files.lstat(mods_dir); !info || info->type != FileType::Directory)
        return {};
    // Pack extractions are siblings of the mods folder: for "a/mods",
    // "a/.integrated-pack-1.extract" goes, while "a/.integrated-pack-1.new" stays for the swap
    // journal to settle.
    if (mods_dir.has_parent_path()) {
        if (auto beside = files.read_dir(mods_dir.parent_path())) {
            for (auto const& name : *beside) {
                if (is_pack_extraction(name))
                    swept.remove(files, mods_dir.parent_path() / name);
            }
        }
    }
    auto entries = files.read_dir(mods_dir);
    if (!entries)
        return {};
    // Gathered first and removed after the block below has let go of the database. A record that
    // cannot be read ends the sweep before any of these folders is touched.
    std::vector<fs::path> empty;
    {
        auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
        for (auto const& name : *entries) {
            if (name.starts_with('.'))
                continue;
            if (TRY(is_left_empty_folder(files, *db, mods_dir / name)))
                empty.push_back(mods_dir / name);
        }
    }
    for (auto const& folder : empty) {
        // rmdir refuses a folder that holds something, so a file put there since the check
        // survives. Such a refusal is not reported as a failure.
        if (auto removed = files.rmdir(folder); removed)
            ++swept.removed;
    }
    return {};
}

}

Result<bool> is_left_empty_folder(FileLayer& files, SQLite::Database& db, fs::path const& entry)
{
    auto info = files.lstat(entry);
    if (!info || info->type != FileType::Directory)
        return false;
    auto inside = files.read_dir(entry);
    if (!inside || !inside->empty())
        return false;
    // The record is looked up by the folder's own name. Only a missing row lets the folder go; a
    // row in another state keeps it.
    auto row = TRY(storage::select_sidecar(db, storage::mod_key_for(path_to_string(entry.filename()))));
    return row.state == storage::SidecarRow::State::Missing;
}

std::vector<std::string> settle_import_leftovers(storage::StorageContext const& context)
{
    Swept swept;
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return swept.failures;
    sweep_work_folders(*context.files, *root, swept);
    auto games = storage::load_user_games(context);
    if (games) {
        for (auto const& game : *games) {
            if (!game.mods_dir || is_blank(*game.mods_dir))
                continue;
            fs::path const mods_dir(trim_text(*game.mods_dir));
            // A mods folder the user chose elsewhere may be a game's own
            // folder, whose empty folders are the game's: only the managed
            // mods folders are swept at start (an import still takes over
            // such a folder's name, see free_target).
            if (!storage::path_within(mods_dir, *root / "mods"))
                continue;
            // `done` carries the sweep's own error as well as a failure to get the lock.
            auto done = storage::with_game_write_lock(
                game.id, "settle_import_leftovers", [&] { return sweep_mods_folder(context, game.id, mods_dir, swept); });
            if (!done)
                swept.failures.push_back(done.error());
        }
    }
    if (swept.removed > 0)
        logger()->info("import leftovers settled: removed={}", swept.removed);
    for (auto const& failure : swept.failures)
        logger()->warn("import leftovers: {}", log::outside(failure));
    return swept.failures;
}

}
