/*
 * Replaces a game's whole mods folder with the content of a pack, in steps that can be finished or
 * undone after a crash. import_integrated_mod_pack unpacks and copies into hidden siblings of the
 * mods folder, restores the game environment, writes a journal, swaps the folders with two renames
 * and then validates the new records. The journal file, one per game, ties the parts together:
 * settle_pack_swap reads it and either completes a validated swap or puts the old folder back.
 * Each import settles its game first, and settle_pack_swaps does so for every journal found, under
 * the game's write lock.
 */
#include "library/integrated_pack.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "archive/format.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/managed_mods.h"
#include "import/file_classes.h"
#include "platform/process.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSwapJournalFolder = "pack-swap-journal";

auto logger()
{
    return log::get("korvel_lib::mod_manager::integrated_pack");
}

// Written before the old folder is renamed aside; `validated` once the new
// folder's records were made fit, after which the swap is only finished.
struct PackSwapJournal {
    std::string game_id;
    std::string mods_dir;
    std::string backup_dir;
    std::string new_dir;
    bool validated = false;
    // The order the game had, put back when the swap is undone.
    std::vector<std::string> previous_mod_order;
};

// The key names are the on-disk form of the journal. Renaming one would keep settle_pack_swap from
// finding that value in a journal written before the change.
json::RecordCodec<PackSwapJournal> const& json_codec(json::Tag<PackSwapJournal>)
{
    using J = PackSwapJournal;
    static json::RecordCodec<J> const codec {"PackSwapJournal", json::all_fields_default,
        {
            json::field("gameId", &J::game_id),
            json::field("modsDir", &J::mods_dir),
            json::field("backupDir", &J::backup_dir),
            json::field("newDir", &J::new_dir),
            json::field("validated", &J::validated),
            json::field("previousModOrder", &J::previous_mod_order),
        }};
    return codec;
}

std::string error_text(std::error_code const& error)
{
    return os_error_text(error);
}

// Looks at the entry itself, so a dangling link counts as present. An lstat error of any kind
// reads as absent.
bool exists(FileLayer& files, fs::path const& path)
{
    return files.lstat(path).has_value();
}

// An absent path is a success, which lets cleanup and settling run again over work that is already
// half done.
Result<void> remove_if_present(FileLayer& files, fs::path const& path)
{
    if (!exists(files, path))
        return {};
    return remove_tree(files, path);
}

// The id has to pass as a plain file name before it becomes part of the path. An id "abc" leads to
// "pack-swap-journal/abc.json" below the storage root, and settle_pack_swaps gets the id back from
// that name.
Result<fs::path> swap_journal_path(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    auto game = TRY(validate_file_name(game_id));
    return root / kSwapJournalFolder / (game + ".json");
}

// Every game's swap journal lies in one folder: one game's removal of the
// folder must never race another game's making and writing it.
std::mutex& swap_journal_folder_mutex()
{
    static std::mutex mutex;
    return mutex;
}

Result<void> write_swap_journal(FileLayer& files, fs::path const& path, PackSwapJournal const& journal)
{
    std::lock_guard lock(swap_journal_folder_mutex());
    auto written = make_dirs(files, path.parent_path());
    if (written)
        written = write_file_atomic(files, path, json::write_pretty(journal));
    if (!written)
        return fail("写入整合包替换日志失败（{}）：{}", path_to_string(path), written.error());
    return {};
}

void remove_swap_journal(FileLayer& files, fs::path const& path)
{
    std::lock_guard lock(swap_journal_folder_mutex());
    (void)files.unlink(path);
    (void)files.rmdir(path.parent_path()); // another game's journal may still be there
}

// Overwrites the order of the game with this id in the stored game list. If no game has the id,
// nothing changes and the call still succeeds.
Result<void> restore_mod_order(
    storage::StorageContext const& context, std::string const& game_id, std::vector<std::string> const& order)
{
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        for (auto& game : games) {
            if (game.id == game_id)
                game.mod_order = order;
        }
        return {};
    }));
    return {};
}

// Failures are only logged, so the caller can still report the error that made the cleanup
// necessary.
void cleanup_pack_temp(FileLayer& files, fs::path const& extract_dir, fs::path const& new_dir)
{
    for (auto const* path : {&extract_dir, &new_dir}) {
        if (auto removed = remove_if_present(files, *path); !removed)
            logger()->warn("integrated pack temp cleanup failed: path={}, error={}", log::outside(*path),
                log::outside(removed.error()));
    }
}

// Enables the named mods again, going on past a mod that fails. Answers nothing when all went
// well, else the failures joined into one text.
std::optional<std::string> reenable_previous_mods(IntegratedPackSetup const& setup, model::GameView const& game,
    fs::path const& mods_dir, std::vector<std::string> const& names)
{
    std::vector<std::string> failures;
    for (auto const& name : names) {
        // The lambda confines TRY to this one mod: a failed read becomes an entry in `failures`
        // instead of leaving the function.
        auto record = [&]() -> Result<model::SidecarModMetadata> {
            auto path = TRY(storage::sidecar_path_for(mods_dir, name));
            return storage::read_sidecar_at_path(path, game.id);
        }();
        if (!record) {
            failures.push_back(fmt::format("读取 {} 状态：{}", name, record.error()));
            continue;
        }
        // The record is read afresh, so a mod that was not turned off before the failure is not
        // enabled a second time.
        if (record->enabled.value_or(false))
            continue;
        if (auto enabled = setup.deployment.enable_mod(game, mods_dir, name); !enabled)
            failures.push_back(fmt::format("重新启用 {}：{}", name, enabled.error()));
    }
    if (failures.empty())
        return std::nullopt;
    return fmt::format("{}", fmt::join(failures, "；"));
}

// Undoes the swap in order: delete the new folder, move the backup to its place, enable the
// earlier mods. Answers nothing on success; callers drop the journal only then, so after a failure
// it stays for settle_pack_swap.
std::optional<std::string> rollback_pack_swap(IntegratedPackSetup const& setup, model::GameView const& game,
    fs::path const& mods_dir, fs::path const& backup_dir, std::vector<std::string> const& names)
{
    FileLayer& files = *setup.context.files;
    std::vector<std::string> failures;
    if (exists(files, mods_dir)) {
        if (auto removed = remove_tree(files, mods_dir); !removed)
            failures.push_back(fmt::format("删除失败的新 MOD 目录：{}", removed.error()));
    }
    // Asked again because the removal above may have failed. The backup moves only onto a free
    // path and otherwise stays where the journal says it is.
    if (!exists(files, mods_dir)) {
        if (auto moved = files.rename_no_replace(backup_dir, mods_dir); !moved)
            failures.push_back(fmt::format("恢复原 MOD 目录：{}", error_text(moved.error())));
    }
    // The mods can be enabled only from the old folder, so this step is skipped unless that folder
    // is back.
    if (failures.empty()) {
        if (auto text = reenable_previous_mods(setup, game, mods_dir, names))
            failures.push_back(std::move(*text));
    }
    if (failures.empty())
        return std::nullopt;
    return fmt::format("{}", fmt::join(failures, "；"));
}

// `restore` is the failure text of the restoring step; none means the earlier mods are back in
// use.
std::string compose_restore_message(
    std::string_view lead, std::string const& detail, std::optional<std::string> const& restore)
{
    if (!restore)
        return fmt::format("{}，原 MOD 已恢复：{}", lead, detail);
    return fmt::format("{}：{}；恢复原 MOD 也失败：{}", lead, detail, *restore);
}

// After the environment restore no record of the game may still say that
// something of it is deployed (hidden records and those of missing mods
// included): the swap would carry that claim away with the old folder, and
// the game files it names would never be put back.
Result<void> check_nothing_deployed(model::GameView const& game, fs::path const& mods_dir)
{
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game.id));
    auto unreadable = TRY(storage::unreadable_sidecar_keys(*db));
    auto records = TRY(storage::select_all_sidecars(*db));
    // A record that cannot be read counts as deployed, since what it claims is unknown.
    std::vector<std::string> deployed = unreadable;
    for (auto const& [key, record] : records) {
        // The enabled flag alone is not enough: a record with the flag off but one installed file
        // still listed stops the swap too.
        if (record.enabled.value_or(false) || !record.installed_files.empty() || !record.replaced_roots.empty()
            || !record.created_dirs.empty())
            deployed.push_back(key);
    }
    if (deployed.empty())
        return {};
    return fail("模组记录仍有部署状态（{}），为保护游戏文件已停止替换整合包。", fmt::join(deployed, "、"));
}

std::vector<std::string> previously_enabled(model::GameView const& game)
{
    std::vector<std::string> names;
    for (auto const& entry : game.mods) {
        if (entry.enabled)
            names.push_back(entry.file_name);
    }
    return names;
}

// Copies folders and regular files, empty folders included, and stops at the first error. What was
// copied by then stays in `to` for the caller to clean up. The one counter goes through the whole
// recursion, so the limits apply to the tree and not to each folder.
Result<void> copy_pack_tree(FileLayer& files, fs::path const& from, fs::path const& to, archive::PackCounter& counter)
{
    auto names = files.read_dir(from);
    if (!names)
        return fail_text(error_text(names.error()));
    for (auto const& name : *names) {
        fs::path source = from / name;
        fs::path target = to / name;
        auto info = files.lstat(source);
        if (!info)
            return fail_text(error_text(info.error()));
        // A link fails the whole pack instead of being skipped or followed, so the copy cannot
        // draw in files from outside the extraction folder.
        if (info->type == FileType::Symlink)
            return fail_text(archive::pack_link_text(path_to_string(source)));
        if (info->type == FileType::Directory) {
            TRY(make_dirs(files, target));
            TRY(copy_pack_tree(files, source, target, counter));
            continue;
        }
        // Devices, sockets and the like are left out without an error.
        if (info->type != FileType::Regular)
            continue;
        // Counted before the copy, so a file that breaks a limit is refused before its bytes are
        // written.
        TRY(counter.add_file(info->size));
        TRY(make_dirs(files, target.parent_path()));
        TRY(copy_file_new(files, source, target));
    }
    return {};
}

// Succeeds at the first top-level entry that is neither hidden nor a managed subfolder. A pack
// holding only ".info" and a managed subfolder fails; with "a.zip" beside them it passes.
Result<void> check_pack_content(FileLayer& files, fs::path const& new_dir)
{
    auto names = files.read_dir(new_dir);
    if (!names)
        return fail_text(error_text(names.error()));
    for (auto const& name : *names) {
        if (name.empty() || name.starts_with('.'))
            continue;
        auto info = files.lstat(new_dir / name);
        bool folder = info && info->type == FileType::Directory;
        if (folder && games::managed_subfolder_name(name))
            continue;
        return {};
    }
    return fail_text("整合包中没有找到可导入的 MOD。");
}

struct WorkPaths {
    fs::path extract;
    fs::path fresh;
    fs::path backup;
};

}

// Time, process id and a running counter keep names apart even when two calls read the same time:
// at 1700 ns, process 42 gets "integrated-pack-1700-42-0" and then "integrated-pack-1700-42-1".
// The sweep in import_leftovers.cpp recognises extraction folders by this prefix with a dot before
// it, so the two must change together.
std::string unique_work_name(storage::StorageContext const& context)
{
    static std::atomic<std::uint64_t> counter {0};
    Clock const& clock = context.machine.clock != nullptr ? *context.machine.clock : system_clock();
    auto since_epoch = clock.now().time_since_epoch();
    // A clock set before the epoch gives 0 instead of a negative number.
    auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    return fmt::format("integrated-pack-{}-{}-{}", nanos, platform::current_process_id(), counter.fetch_add(1));
}

// Steps into a lone wrapping folder. "Pack/" beside nothing but support files gives "Pack"; a
// second folder or one other regular file at the top gives the extraction folder itself.
Result<fs::path> find_pack_root(FileLayer& files, fs::path const& extract_dir)
{
    auto names = files.read_dir(extract_dir);
    if (!names)
        return fail_text(error_text(names.error()));
    std::size_t folders = 0;
    std::optional<fs::path> folder;
    bool content_file = false;
    for (auto const& name : *names) {
        auto info = files.lstat(extract_dir / name);
        if (!info)
            return fail_text(error_text(info.error()));
        if (info->type == FileType::Directory) {
            ++folders;
            // Holds the last folder seen, which is the right one only when the count ends at 1.
            folder = extract_dir / name;
        } else if (info->type == FileType::Regular && !import::is_support_file(name)) {
            content_file = true;
        }
    }
    if (folders == 1 && !content_file)
        return *folder;
    return extract_dir;
}

// Unpacks into `extract_dir` and copies from the pack's root into `new_dir`, so that `new_dir` has
// no wrapping folder and can take the place of the mods folder as it is. On failure both folders
// may be left part filled; the caller removes them.
Result<void> extract_integrated_pack(fs::path const& pack, fs::path const& extract_dir, std::string_view format,
    fs::path const& new_dir, archive::PackExtractSetup const& setup)
{
    FileLayer& files = *setup.machine.files;
    TRY(archive::unpack_integrated_pack(pack, extract_dir, format, setup));
    auto root = TRY(find_pack_root(files, extract_dir));
    TRY(make_dirs(files, new_dir));
    // A fresh counter applies the limits to the copied tree on its own.
    archive::PackCounter counter(setup.limits);
    TRY(copy_pack_tree(files, root, new_dir, counter));
    return check_pack_content(files, new_dir);
}

// Up to the environment restore only temporary folders are filled and the current mods stay in
// use. After it, a failed step tries to bring the earlier mods back and tells in its message
// whether that worked.
Result<model::MessageResult> import_integrated_mod_pack(
    IntegratedPackSetup const& setup, std::string const& game_id, std::string const& source_path)
{
    auto const& context = setup.context;
    FileLayer& files = *context.files;
    fs::path pack(trim_text(source_path));
    // stat follows links, so a link to a pack file is accepted.
    if (auto info = files.stat(pack); !info || info->type != FileType::Regular)
        return fail_text("整合包文件不存在。");
    auto format = TRY(archive::detect_archive_format(pack));
    if (!format)
        return fail_text("不支持该整合包格式。");

    // A swap cut off earlier is settled before this one looks at the folder.
    TRY(settle_pack_swap(context, game_id));
    // Loaded after settling, because settling may have brought back another folder and another mod
    // order.
    auto game = TRY(load_game_view(context, game_id, setup.lister));
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path mods_dir(trim_text(*game.mods_dir));
    fs::path parent = mods_dir.parent_path();
    if (parent.empty() || mods_dir.filename().empty())
        return fail_text("无法识别模组目录的父目录。");
    TRY(make_dirs(files, parent));

    std::string work = unique_work_name(context);
    // All three are siblings of the mods folder, so the swap needs only renames within one parent
    // folder and no copying.
    WorkPaths paths {parent / fmt::format(".{}.extract", work), parent / fmt::format(".{}.new", work),
        parent / fmt::format(".{}.backup", work)};
    // A path already taken belongs to something else, and cleanup would delete it, so the import
    // stops before making anything.
    for (auto const* path : {&paths.extract, &paths.fresh, &paths.backup}) {
        if (exists(files, *path))
            return fail("整合包临时路径已存在：{}", path_to_string(*path));
    }

    logger()->info("integrated pack preflight start: game_id={}, source={}, format={}, mods_dir={}",
        log::outside(game_id), log::outside(pack), *format, log::outside(mods_dir));
    // Mode 0700 leaves the unpacked files to the owner alone.
    if (auto made = files.mkdir(paths.extract, 0700); !made)
        return fail_text(error_text(made.error()));

    archive::PackExtractSetup extract_setup;
    extract_setup.machine = context.machine;
    // Set after the machine is copied, so that extraction works through the same file layer as the
    // rest of the import.
    extract_setup.machine.files = context.files;
    extract_setup.limits = setup.limits;
    extract_setup.password = setup.password;
    if (auto extracted = extract_integrated_pack(pack, paths.extract, *format, paths.fresh, extract_setup);
        !extracted) {
        cleanup_pack_temp(files, paths.extract, paths.fresh);
        return fail_text(extracted.error());
    }
    (void)remove_if_present(files, paths.extract);
    // Taken before the environment restore, which is meant to leave no mod enabled. The failure
    // paths below enable exactly these names again.
    auto names = previously_enabled(game);

    // The swap starts by renaming this folder, so it has to exist even for a game that has had no
    // mods yet.
    TRY(make_dirs(files, mods_dir));

    // Both checks give one result, so a restore that ran but left a deployed record is handled
    // like one that failed.
    auto restored = [&]() -> Result<void> {
        TRY(setup.deployment.restore_environment(game));
        return check_nothing_deployed(game, mods_dir);
    }();
    if (!restored) {
        (void)remove_if_present(files, paths.fresh);
        auto again = reenable_previous_mods(setup, game, mods_dir, names);
        return fail_text(compose_restore_message("替换整合包前还原当前游戏环境失败", restored.error(), again));
    }

    auto journal_path = TRY(swap_journal_path(context, game_id));
    PackSwapJournal journal {game_id, path_to_string(mods_dir), path_to_string(paths.backup),
        path_to_string(paths.fresh), false, {}};
    // The order is kept in the journal and not just in memory, so that settling after a crash can
    // put it back too.
    if (auto games = storage::load_user_games(context)) {
        for (auto const& entry : *games) {
            if (entry.id == game_id)
                journal.previous_mod_order = entry.mod_order;
        }
    }
    // The journal must be on disk before the first rename. Otherwise a crash between the renames
    // would leave the old mods under a hidden name that nothing records.
    if (auto written = write_swap_journal(files, journal_path, journal); !written) {
        (void)remove_if_present(files, paths.fresh);
        auto again = reenable_previous_mods(setup, game, mods_dir, names);
        return fail_text(compose_restore_message("备份当前 MOD 目录失败", written.error(), again));
    }

    // Nothing has moved if this fails, so the journal is dropped and the old mods are enabled
    // where they lie.
    if (auto moved = files.rename_no_replace(mods_dir, paths.backup); !moved) {
        (void)remove_if_present(files, paths.fresh);
        remove_swap_journal(files, journal_path);
        auto again = reenable_previous_mods(setup, game, mods_dir, names);
        return fail_text(compose_restore_message("备份当前 MOD 目录失败", error_text(moved.error()), again));
    }

    // Between the two renames the game has no mods folder at its path. A crash here leaves the
    // backup and the journal, from which settle_pack_swap restores it.
    if (auto moved = files.rename_no_replace(paths.fresh, mods_dir); !moved) {
        auto rollback = rollback_pack_swap(setup, game, mods_dir, paths.backup, names);
        (void)remove_if_present(files, paths.fresh);
        if (!rollback) {
            remove_swap_journal(files, journal_path);
            return fail("启用整合包目录失败，已恢复原 MOD：{}", error_text(moved.error()));
        }
        return fail("启用整合包目录失败：{}；恢复原 MOD 也失败：{}", error_text(moved.error()), *rollback);
    }

    // Validation works on the folder in its final place, so a failure has to undo the swap. The
    // mod order goes back first and the folder after it.
    if (auto validated = validate_pack_sidecar(context, game_id, mods_dir, setup.sync); !validated) {
        (void)restore_mod_order(context, game_id, journal.previous_mod_order);
        auto rollback = rollback_pack_swap(setup, game, mods_dir, paths.backup, names);
        if (!rollback) {
            remove_swap_journal(files, journal_path);
            return fail("整合包初始化失败，已恢复原 MOD：{}", validated.error());
        }
        return fail("整合包初始化失败：{}；恢复原 MOD 也失败：{}", validated.error(), *rollback);
    }

    // From here on settling goes forward: with the mark set it deletes the backup instead of
    // restoring it.
    journal.validated = true;
    // Without this mark a crash now would undo a finished import; with the
    // mark missing, settling undoes it, which loses nothing either.
    (void)write_swap_journal(files, journal_path, journal);

    std::string message = "整合包已导入，当前游戏的原 MOD 已被完整替换。";
    // The new mods are already in place, so a backup that cannot be deleted changes only the
    // message and not the success.
    if (auto removed = remove_if_present(files, paths.backup); !removed) {
        logger()->warn("integrated pack backup cleanup failed: game_id={}, backup={}, error={}",
            log::outside(game_id), log::outside(paths.backup), log::outside(removed.error()));
        message = "整合包已导入，但旧 MOD 备份目录清理失败，请稍后手动清理。";
    }
    // Comes after the backup's removal, so a crash during that removal still leaves a journal from
    // which settling can finish it.
    remove_swap_journal(files, journal_path);
    logger()->info("integrated pack import complete: game_id={}, source={}, format={}, mods_dir={}",
        log::outside(game_id), log::outside(pack), *format, log::outside(mods_dir));
    return model::MessageResult {message, path_to_string(mods_dir)};
}

// Finishes or undoes the swap that the game's journal describes; without a journal there is
// nothing to do and it succeeds. It takes no lock itself: settle_pack_swaps wraps it in the game's
// write lock. When it fails the journal stays, so a later call can try again.
Result<void> settle_pack_swap(storage::StorageContext const& context, std::string_view game_id)
{
    FileLayer& files = *context.files;
    auto path = TRY(swap_journal_path(context, game_id));
    auto text = read_file_if_exists(path);
    if (!text)
        return fail("读取整合包替换日志失败（{}）：{}", path_to_string(path), text.error());
    // A journal write cut off before its final step can leave its temporary file with no journal
    // beside it.
    if (!*text) {
        (void)files.unlink(temp_path_for(path));
        return {};
    }
    // Without a readable journal the folders are unknown, so nothing is touched and the file
    // stays.
    auto journal = json::read_text<PackSwapJournal>(**text);
    if (!journal)
        return fail("整合包替换日志无法解析：{}（{}）", path_to_string(path), journal.error());
    fs::path mods_dir(journal->mods_dir);
    fs::path backup(journal->backup_dir);
    fs::path fresh(journal->new_dir);

    if (journal->validated) {
        if (auto removed = remove_if_present(files, backup); !removed)
            logger()->warn("integrated pack backup cleanup failed: game_id={}, backup={}, error={}",
                log::outside(game_id), log::outside(backup), log::outside(removed.error()));
        (void)remove_if_present(files, fresh);
        remove_swap_journal(files, path);
        logger()->info("integrated pack swap finished: game_id={}", log::outside(game_id));
        return {};
    }

    // Not yet made fit: the old folder goes back. It is in one of two places,
    // beside the pack's folder or still at its own path.
    if (exists(files, backup)) {
        // With a backup present, whatever lies at the mods path came after the old folder and is
        // removed. After a crash between the renames the path is free and the backup moves
        // straight back; after the second rename the pack's folder is deleted first. If the crash
        // came before the first rename there is no backup, and the old folder is left as it is.
        if (exists(files, mods_dir))
            TRY(remove_tree(files, mods_dir));
        if (auto moved = files.rename_no_replace(backup, mods_dir); !moved)
            return fail("恢复原 MOD 目录：{}", error_text(moved.error()));
    } else if (!exists(files, mods_dir)) {
        // The old folder is in neither place, so the new folder and the journal are kept as they
        // are and the error names the missing backup.
        return fail("整合包替换日志所记录的原 MOD 目录不存在：{}", path_to_string(backup));
    }
    (void)remove_if_present(files, fresh);
    // Saved before the journal goes. If this fails, the next call finds no backup and the old
    // folder in place, and comes straight back to this step.
    TRY(restore_mod_order(context, std::string(game_id), journal->previous_mod_order));
    remove_swap_journal(files, path);
    logger()->info("integrated pack swap undone: game_id={}", log::outside(game_id));
    return {};
}

// Settles each game that has a journal and goes on past those that fail, answering their errors.
// No storage root or no readable journal folder counts as nothing to settle.
std::vector<std::string> settle_pack_swaps(storage::StorageContext const& context)
{
    std::vector<std::string> failures;
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return failures;
    auto names = context.files->read_dir(*root / kSwapJournalFolder);
    if (!names)
        return failures;
    for (auto const& name : *names) {
        // Passes over files with another ending, and a bare ".json", whose 5 characters would
        // leave an empty id. "abc.json" has 8 and gives "abc".
        if (!name.ends_with(".json") || name.size() <= 5)
            continue;
        auto game_id = name.substr(0, name.size() - 5);
        auto settled = storage::with_game_write_lock(
            game_id, "settle_pack_swap", [&] { return settle_pack_swap(context, game_id); });
        if (!settled) {
            logger()->error("integrated pack swap left open: game_id={}, error={}", log::outside(game_id),
                log::outside(settled.error()));
            failures.push_back(settled.error());
        }
    }
    return failures;
}

}
