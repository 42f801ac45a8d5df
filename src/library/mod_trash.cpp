/*
 * Deleting a mod moves its folder by one rename into a trash entry that already holds a note, then
 * settles the mod's database record and removes the tree from there. The entry's contents on disk
 * are the whole state of a delete: note without mod, or note with mod, tells a later run how far
 * it came. Both the direct delete and the settling passes therefore end in the same finishing
 * step, which can be repeated after a kill at any point. Missing files and missing records count
 * as done for that reason. Tree removal stays on one device, so a mounted file system is not
 * emptied along with the mod.
 */
#include "library/mod_trash.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/utf8.h"
#include "library/library_log.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

// What retiring the record needs once the mod's folder has left the library: the library folder
// and the mod's name in it. The path of the trash entry holds neither.
struct TrashNote {
    std::string mods_dir;
    std::string file_name;
};

json::RecordCodec<TrashNote> const& json_codec(json::Tag<TrashNote>)
{
    using T = TrashNote;
    // These field names are the format on disk. A note written before a restart is read back
    // through them, so renaming one affects deletes that are still open.
    static json::RecordCodec<T> const codec {"TrashNote", {
                                                              json::field("modsDir", &T::mods_dir),
                                                              json::field("fileName", &T::file_name),
                                                          }};
    return codec;
}

namespace {

constexpr std::string_view kNoteName = "delete.json";
constexpr std::string_view kModName = "mod";

Failure failed(std::error_code const& error)
{
    return fail_text(os_error_text(error));
}

// The game id becomes a path component, so it is checked as a file name before it is joined to the
// root.
Result<fs::path> trash_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    auto game = TRY(validate_file_name(game_id));
    return root / kModTrashFolder / game;
}

std::string new_entry_name()
{
    // The counter separates two names made within one clock tick: 100-5000-1 is followed by
    // 100-5000-2. The seconds and ticks separate them from names of an earlier run, where the
    // counter also began at 1.
    static std::atomic<std::uint64_t> counter {0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("{}-{}-{}", unix_now_secs(), ticks, ++counter);
}

// Removes a tree that stays on one file system: a folder of another device
// inside it (a mount) is not crossed, and the removal stops there.
Result<void> remove_on_device(FileLayer& files, fs::path const& path, std::uint64_t device)
{
    // lstat looks at a link itself, so a symbolic link is unlinked below and its target is left
    // alone.
    auto info = files.lstat(path);
    if (!info) {
        // Already gone counts as removed, so a removal that was cut off can simply run again.
        if (info.error() == std::errc::no_such_file_or_directory)
            return {};
        return failed(info.error());
    }
    if (info->device != device)
        return fail("删除时遇到另一个文件系统的挂载点，已停止：{}", path_to_string(path));
    if (info->type != FileType::Directory) {
        if (auto removed = files.unlink(path); !removed && removed.error() != std::errc::no_such_file_or_directory)
            return failed(removed.error());
        return {};
    }
    auto names = files.read_dir(path);
    if (!names)
        return failed(names.error());
    // Children go first because rmdir takes only an empty folder. The first failure ends the walk,
    // and what was removed up to then stays removed.
    for (auto const& name : *names)
        TRY(remove_on_device(files, path / name, device));
    if (auto removed = files.rmdir(path); !removed && removed.error() != std::errc::no_such_file_or_directory)
        return failed(removed.error());
    return {};
}

Result<void> remove_tree_on_its_device(FileLayer& files, fs::path const& path)
{
    // The device of the tree's own top is the one the removal may touch.
    auto info = files.lstat(path);
    if (!info)
        return info.error() == std::errc::no_such_file_or_directory ? Result<void>() : failed(info.error());
    return remove_on_device(files, path, info->device);
}

// The first entry below `path` that lies on another file system than
// `device` (a mount point), none when the whole tree lies on it.
Result<std::optional<fs::path>> mount_inside(FileLayer& files, fs::path const& path, std::uint64_t device)
{
    auto info = files.lstat(path);
    if (!info)
        return info.error() == std::errc::no_such_file_or_directory ? Result<std::optional<fs::path>>() : failed(info.error());
    if (info->device != device)
        return std::optional<fs::path>(path);
    if (info->type != FileType::Directory)
        return std::optional<fs::path>();
    auto names = files.read_dir(path);
    if (!names)
        return failed(names.error());
    for (auto const& name : *names) {
        // Depth first; the first mount found ends the search, since one is enough to refuse the
        // delete or to skip the entry.
        if (auto found = TRY(mount_inside(files, path / name, device)))
            return found;
    }
    return std::optional<fs::path>();
}

Result<std::optional<fs::path>> mount_in_tree(FileLayer& files, fs::path const& path)
{
    // The reference is the device of `path` itself, so only a change of device below it counts as
    // a mount.
    auto info = files.lstat(path);
    if (!info)
        return info.error() == std::errc::no_such_file_or_directory ? Result<std::optional<fs::path>>() : failed(info.error());
    return mount_inside(files, path, info->device);
}

// Trash entries already warned about in this run, so each is said once.
bool first_warning_for(fs::path const& entry)
{
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    return warned.insert(entry.string()).second;
}

// One entry of the trash to its end: a mod that arrived there is retired and
// removed; an entry whose rename never ran only loses its note.
Result<void> finish_entry(storage::StorageContext const& context, fs::path const& entry)
{
    auto& files = *context.files;
    auto note_path = entry / kNoteName;
    auto text = TRY(read_file_if_exists(note_path));
    auto mod = entry / kModName;
    // A note without a mod means either that the rename never ran or that the tree was already
    // removed after its record was settled. Neither case may touch the record now.
    bool arrived = static_cast<bool>(files.lstat(mod));
    if (text && arrived) {
        auto note = json::read_text<TrashNote>(*text);
        // An unreadable note stops here, before the tree is removed, because the mod it belongs to
        // is then unknown.
        if (!note)
            return fail("删除记录无法解析：{}（{}）", path_to_string(note_path), note.error());
        // The record is settled while note and mod are both still there. A kill during the removal
        // below leads back here, and retiring a second time does no harm.
        TRY(retire_mod_record(note->mods_dir, note->file_name));
    }
    TRY(remove_tree_on_its_device(files, mod));
    // The note outlives the tree, so a half-removed mod still has its name beside it. The
    // temporary file of a cut-off note write goes as well, as rmdir needs the entry empty.
    if (auto removed = files.unlink(note_path); !removed && removed.error() != std::errc::no_such_file_or_directory)
        return failed(removed.error());
    (void)files.unlink(temp_path_for(note_path));
    if (auto removed = files.rmdir(entry); !removed && removed.error() != std::errc::no_such_file_or_directory)
        return failed(removed.error());
    return {};
}

}

Result<void> retire_mod_record(fs::path const& mods_dir, std::string const& file_name)
{
    auto const key = storage::mod_key_for(file_name);
    auto db = TRY(storage::open_sidecar_db(mods_dir));
    auto row = TRY(storage::select_sidecar(*db, key));
    // No record is a success: the mod may never have had one, or an earlier attempt already
    // deleted it.
    if (row.state != storage::SidecarRow::State::Found) {
        logger()->debug("mod delete sidecar cleanup skipped: file_name={}, reason=missing_sidecar", log::outside(file_name));
        return {};
    }
    if (!row.record.installed_files.empty()) {
        // Files the uninstall left recorded still name their backups.
        row.record.enabled = false;
        row.record.hidden = true;
        TRY(storage::upsert_sidecar(*db, key, row.record));
        // The log line shows at most 8 targets, while pending_files gives the full count.
        std::vector<std::string> targets;
        for (auto const& entry : row.record.installed_files)
            if (entry.target_path && targets.size() < 8)
                targets.push_back(fmt::format("\"{}\"", log::outside_text(*entry.target_path)));
        logger()->warn("mod delete sidecar hidden tombstone retained: file_name={}, key={}, pending_files={}, "
                       "target_sample=[{}]",
            log::outside(file_name), log::outside(key), row.record.installed_files.size(), fmt::join(targets, ", "));
        return {};
    }
    TRY(storage::delete_sidecar(*db, key));
    logger()->info("mod delete sidecar removed: file_name={}, key={}, reason=fully_restored", log::outside(file_name),
        log::outside(key));
    // A mod of many files leaves most of the file free; the space goes back to the disk.
    if (auto reclaimed = storage::reclaim_free_space(*db); !reclaimed)
        logger()->warn("mod delete sidecar space kept: file_name={}, error={}", log::outside(file_name),
            log::outside(reclaimed.error()));
    return {};
}

Result<void> delete_mod_folder(storage::StorageContext const& context, std::string_view game_id,
    fs::path const& mods_dir, std::string const& file_name, std::optional<fs::path> const& folder)
{
    auto& files = *context.files;
    // Without a folder on disk there is nothing to move, and only the record is settled.
    if (!folder)
        return retire_mod_record(mods_dir, file_name);
    // A file system mounted inside the mod would go with it into the trash,
    // where nothing may remove it: the delete stops before anything moves.
    if (auto mount = TRY(mount_in_tree(files, *folder)))
        return fail("模组里有另一个文件系统的挂载点，无法删除：{}", path_to_string(*mount));
    auto entry = TRY(trash_dir(context, game_id)) / new_entry_name();
    TRY(make_dirs(files, entry));
    // The note must be there before the rename. In the other order, a kill between the two would
    // leave a mod in the trash that finish_entry removes without retiring its record.
    TRY(write_file_atomic(files, entry / kNoteName, json::write_pretty(TrashNote {mods_dir.string(), file_name})));
    // A failed rename leaves the mod in the library, so the entry made for it is taken back before
    // the error is looked at.
    if (auto moved = files.rename_no_replace(*folder, entry / kModName); !moved) {
        (void)files.unlink(entry / kNoteName);
        (void)files.rmdir(entry);
        if (moved.error() != std::errc::cross_device_link)
            return failed(moved.error());
        // The storage root is on another file system: no rename reaches it.
        logger()->warn("mod delete in place: file_name={}, reason=storage root on another file system",
            log::outside(file_name));
        // Here the tree goes before the record, so a removal that fails leaves the record as it
        // was.
        TRY(remove_tree_on_its_device(files, *folder));
        return retire_mod_record(mods_dir, file_name);
    }
    // The mod has left the library by now. An error from here on leaves the entry for
    // settle_mod_trash to finish.
    return finish_entry(context, entry);
}

Result<void> settle_mod_trash(storage::StorageContext const& context, std::string_view game_id)
{
    auto& files = *context.files;
    auto dir = TRY(trash_dir(context, game_id));
    auto names = files.read_dir(dir);
    // No trash folder means that no delete of this game is open.
    if (!names)
        return names.error() == std::errc::no_such_file_or_directory ? Result<void>() : failed(names.error());
    for (auto const& name : *names) {
        // An entry that holds a mount point (mounted there after the delete)
        // is left as it is: removing around it would never finish, and the
        // game's other operations must not wait for it.
        if (auto mount = mount_in_tree(files, dir / name / kModName); mount && *mount) {
            if (first_warning_for(dir / name))
                logger()->warn("mod delete left in the trash: entry={}, reason=mount point inside, mount={}",
                    log::outside(dir / name), log::outside(**mount));
            continue;
        }
        // The first entry that fails ends the pass; it and those after it stay for the next one.
        if (auto finished = finish_entry(context, dir / name); !finished)
            return fail("完成未完成的模组删除失败（{}）：{}", name, finished.error());
    }
    (void)files.rmdir(dir);
    // The game's folder goes only when it is empty. An entry skipped above keeps it, and that is
    // no error.
    return {};
}

std::vector<std::string> settle_mod_trashes(storage::StorageContext const& context)
{
    std::vector<std::string> failures;
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return failures;
    auto games = context.files->read_dir(*root / kModTrashFolder);
    if (!games)
        return failures;
    for (auto const& game_id : *games) {
        // Each game is settled under its own write lock, which settle_mod_trash expects its caller
        // to hold. A failure is collected and the next game still gets its turn.
        auto settled = storage::with_game_write_lock(
            game_id, "settle_mod_trash", [&] { return settle_mod_trash(context, game_id); });
        if (!settled) {
            logger()->error("mod delete left open: game_id={}, error={}", log::outside(game_id),
                log::outside(settled.error()));
            failures.push_back(settled.error());
        }
    }
    return failures;
}

}
