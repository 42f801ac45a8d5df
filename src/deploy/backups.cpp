/*
 * Decides where replaced game files are kept, makes the copies, and later removes the sets that
 * nothing names any more. A backup's path is built from mod_backups_dir, a set name from
 * new_backup_set_name and a place from BackupPlaces::claim; back_up_file then fills it and notes
 * the folder in the caller's SyncBatch. For the removal, referenced_backups collects the paths the
 * records name, and clear_mod_replacements spares the sets that hold one of the paths it is given.
 */
#include "deploy/backups.h"

#include <fmt/format.h>

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "deploy/file_steps.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

Result<fs::path> mod_backups_dir(storage::StorageContext const& context, std::string_view game_id, std::string_view file_name)
{
    auto root = TRY(storage::resolve_storage_root(context));
    // Both names become path components, so a failed check ends the call before a path is built
    // from them.
    auto game = TRY(validate_file_name(game_id));
    auto name = TRY(validate_file_name(file_name));
    return root / kModReplacementsFolder / game / name;
}

std::string backup_relative_path(std::string_view planned_target)
{
    // The Windows form is tested on other systems too, so D:\Saves\a.cfg is not taken for a
    // relative name there.
    if (!is_absolute_path_text(planned_target, PathFlavour::Windows)
        && !is_absolute_path_text(planned_target, kNativeFlavour))
        return std::string(planned_target);
    std::string text;
    for (char c : planned_target) {
        if (c == ':')
            continue;
        text += c == '\\' ? '/' : c;
    }
    // "/x" still has its leading slash here; normalizing drops it, which gives "absolute/x".
    return "absolute/" + normalize_rel_path(text);
}

std::string BackupPlaces::claim(std::string_view planned_target)
{
    auto place = backup_relative_path(planned_target);
    // Folded to "/" so that "a\b" and "a/b" count as one place, as they are on Windows.
    auto key = [](std::string text) {
        for (auto& c : text)
            if (c == '\\')
                c = '/';
        return text;
    };
    std::string chosen = place;
    // The suffix goes on `place`, not on the last try: with absolute/x and absolute/x~2 taken, the
    // answer is absolute/x~3. The folded key serves the comparison, while the answer keeps the
    // slashes it came with.
    for (int n = 2; m_taken.contains(key(chosen)); ++n)
        chosen = fmt::format("{}~{}", place, n);
    m_taken.insert(key(chosen));
    return chosen;
}

Result<std::string> new_backup_set_name(FileLayer& files, fs::path const& mod_dir, std::uint64_t unix_secs)
{
    auto name = std::to_string(unix_secs);
    for (int n = 2;; ++n) {
        auto there = files.lstat(mod_dir / name);
        if (!there) {
            // Only "not found" shows that a name is free. Another error ends the search, since it
            // could come back for each further name and the loop has no other end.
            if (there.error() == std::errc::no_such_file_or_directory)
                return name;
            return failed(there.error());
        }
        // With 1700000000 taken, the next tries are 1700000000-2 and 1700000000-3.
        name = fmt::format("{}-{}", unix_secs, n);
    }
}

Result<bool> back_up_file(FileLayer& files, fs::path const& target, fs::path const& backup, SyncBatch& sync)
{
    auto info = files.lstat(target);
    if (!info) {
        // False tells the caller that there is no backup to record, which is not a failure.
        if (info.error() == std::errc::no_such_file_or_directory) {
            logger()->warn("备份旧文件时发现它已不存在，按无旧文件处理：{} ({})", log::outside(target.string()),
                os_error_text(info.error()));
            return false;
        }
        return failed(info.error());
    }
    if (info->type == FileType::Directory)
        return failed(std::make_error_code(std::errc::is_a_directory));
    if (info->type == FileType::Other)
        return fail("部署目标是管道、套接字或设备文件，已阻止：{}", target.string());
    TRY(make_dirs(files, backup.parent_path()));
    // A link is kept as the link it is (never read through), so it comes back as that link.
    if (info->type == FileType::Symlink) {
        auto text = files.read_link(target);
        if (!text)
            return failed(text.error());
        if (auto made = files.symlink(*text, backup); !made)
            return failed(made.error());
        sync.note(files, backup.parent_path());
        return true;
    }
    // A file with further links could be changed through one of them, and a linked backup would
    // change with it, so it is copied. Hard links cannot cross devices, hence the comparison,
    // which needs the folder made above.
    if (info->type == FileType::Regular && info->links == 1) {
        auto device = files.device_of(backup.parent_path());
        if (device && *device == info->device) {
            auto linked = files.link(target, backup);
            if (linked) {
                sync.note(files, backup.parent_path());
                return true;
            }
            // A backup must be new, so an existing one is final. Other link failures, such as a
            // file system without hard links, fall through to the copy.
            if (linked.error() == std::errc::file_exists)
                return failed(linked.error());
        }
    }
    // Durable with the batch's sync, which comes before any original goes.
    TRY(copy_file_new(files, target, backup));
    sync.note(files, backup.parent_path());
    return true;
}

bool is_referenced(fs::path const& folder, std::vector<fs::path> const& referenced)
{
    for (auto const& backup : referenced) {
        // One backup inside is enough to keep the folder; an empty list keeps nothing.
        if (storage::path_within(backup, folder))
            return true;
    }
    return false;
}

std::vector<fs::path> referenced_backups(storage::SidecarMap const& records)
{
    std::vector<fs::path> paths;
    for (auto const& [key, record] : records) {
        for (auto const& entry : record.installed_files) {
            // An absent or empty path means that the entry has no backup to protect.
            if (entry.backup_path && !entry.backup_path->empty())
                paths.emplace_back(*entry.backup_path);
        }
        for (auto const& root : record.replaced_roots) {
            if (!root.backup_path.empty())
                paths.emplace_back(root.backup_path);
        }
    }
    return paths;
}

Result<void> clear_mod_replacements(storage::StorageContext const& context, std::string_view game_id,
    std::string_view file_name, std::vector<fs::path> const& referenced)
{
    auto& files = *context.files;
    auto dir = TRY(mod_backups_dir(context, game_id, file_name));
    auto there = files.lstat(dir);
    if (!there) {
        if (there.error() == std::errc::no_such_file_or_directory)
            return {};
        return failed(there.error());
    }
    // With no backup named below it, the mod's folder goes as a whole. Otherwise each set is
    // judged by itself: if a record names 200/a.cfg, set 100 is removed and set 200 stays.
    if (!is_referenced(dir, referenced))
        return remove_tree(files, dir);
    auto names = files.read_dir(dir);
    if (!names)
        return failed(names.error());
    for (auto const& name : *names) {
        if (is_referenced(dir / name, referenced)) {
            logger()->info("mod backup set kept: game_id={}, file_name={}, set={}", log::outside(game_id),
                log::outside(file_name), log::outside(name));
            continue;
        }
        TRY(remove_tree(files, dir / name));
    }
    return {};
}

}
