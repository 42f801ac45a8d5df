/*
 * Finds a game's executable inside its install folder and lists the save archives kept for the
 * game. For backups, save_backups_dir turns the id into a folder, list_save_backups reads that
 * folder, and save_backup_entry_from_dir_entry decides which entries count. The executable search
 * answers none when it fails, while the functions that go through the store report an error.
 */
#include "games/game_files.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/clock.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "storage/store_lock.h"

namespace korvel::games {

namespace {

constexpr int kExecutableSearchDepth = 4;

// Starts at depth 1 and goes down while the depth is below 4: a/b/c/game.exe is found,
// a/b/c/d/game.exe is not. is_regular_file follows links, so a linked file can match; is_link
// keeps linked folders out, and with them endless loops.
std::optional<std::filesystem::path> walk_for(std::filesystem::path const& folder, std::string_view name, int depth)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        auto const& entry = *it;
        std::error_code entry_ec;
        bool const is_link = entry.is_symlink(entry_ec);
        if (entry.is_regular_file(entry_ec)) {
            auto const file_name = entry.path().filename().string();
            if (is_valid_utf8(file_name) && ascii_iequals(file_name, name))
                return entry.path();
        } else if (!is_link && depth < kExecutableSearchDepth && entry.is_directory(entry_ec)) {
            if (auto found = walk_for(entry.path(), name, depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

}

std::optional<std::filesystem::path> resolve_game_executable(
    std::filesystem::path const& install_dir, std::string_view executable_hint)
{
    auto const hint = trim_text(executable_hint);
    if (hint.empty())
        return std::nullopt;
    std::string relative = hint;
    // On Linux a hint such as bin\game.exe would be one odd file name until its backslashes become
    // slashes.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    auto const joined = install_dir / relative;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::status(joined, ec)) && !ec)
        return joined;
    // The walk compares bare file names, so it helps with a hint such as game.exe that lies in a
    // subfolder or differs in letter case.
    return walk_for(install_dir, hint, 1);
}

Result<std::filesystem::path> save_backups_dir(storage::StorageContext const& context, std::string_view game_id)
{
    // Checked before the id becomes part of a path, so an id such as ../other cannot name a folder
    // outside backups.
    if (!is_one_path_component(game_id))
        return fail("无效的游戏 ID：{}", game_id);
    auto store_use = TRY(storage::use_store(context));
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return fail_text(root.error());
    auto dir = *root / "backups" / std::string(game_id);
    if (auto made = platform::ensure_dir(dir); !made)
        return fail_text(made.error());
    return dir;
}

// An unreadable size shows as 0 and an unreadable time stays empty; neither takes the archive off
// the list.
std::optional<model::SaveBackupEntry> save_backup_entry_from_dir_entry(std::filesystem::directory_entry const& dir_entry)
{
    auto const& path = dir_entry.path();
    if (!ascii_iequals(path.extension().string(), ".zip"))
        return std::nullopt;
    model::SaveBackupEntry entry;
    entry.file_name = utf8_lossy(path.filename().string());
    entry.path = path_to_string(path);
    std::error_code size_ec;
    auto const size = dir_entry.file_size(size_ec);
    entry.size_bytes = size_ec ? 0 : size;
    std::error_code time_ec;
    auto const time = dir_entry.last_write_time(time_ec);
    if (!time_ec)
        entry.modified_unix = unix_seconds(time);
    return entry;
}

Result<std::vector<model::SaveBackupEntry>> list_save_backups(storage::StorageContext const& context, std::string_view game_id)
{
    // save_backups_dir takes a store use again while this one is held, so uses must be able to
    // nest.
    auto store_use = TRY(storage::use_store(context));
    auto dir = save_backups_dir(context, game_id);
    if (!dir)
        return fail_text(dir.error());
    std::vector<model::SaveBackupEntry> entries;
    std::error_code ec;
    if (auto const found = std::filesystem::status(*dir, ec); ec || !std::filesystem::exists(found))
        return entries;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    // A failure partway ends the listing with the entries read so far, whereas a folder that
    // cannot be opened is an error.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (auto entry = save_backup_entry_from_dir_entry(*it))
            entries.push_back(std::move(*entry));
    }
    // Times of 300, none and 500 come out as 500, 300, none. Two entries without a time compare as
    // equal and keep their order.
    std::stable_sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) {
        if (a.modified_unix && b.modified_unix)
            return *a.modified_unix > *b.modified_unix;
        return a.modified_unix.has_value() && !b.modified_unix.has_value();
    });
    return entries;
}

}
