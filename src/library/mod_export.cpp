/*
 * Packs the selected mods of a game into one ZIP file. export_enabled_mods loads the game and its
 * records, lets the lister put the mods in order, and sorts the selected ones into those to pack
 * and those to report as skipped. write_archive adds each kept mod through add_mod, which hands
 * folders on to add_folder_mod, and then renames the finished file over the target. The first mod
 * that cannot be added ends the whole export, while a link is left out and the export goes on.
 */
#include "library/mod_export.h"

#include <set>
#include <system_error>

#include <zip.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "archive/zip_entries.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_view.h"
#include "library/library_log.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// Names are trimmed, blank ones dropped and duplicates merged. No list and a list of blanks both
// give an empty set, which the export refuses.
std::set<std::string> selection_of(std::optional<std::vector<std::string>> const& names)
{
    std::set<std::string> selection;
    if (!names)
        return selection;
    for (auto const& name : *names) {
        auto trimmed = trim_text(name);
        if (!trimmed.empty())
            selection.insert(std::move(trimmed));
    }
    return selection;
}

// A folder mod: its own folder entry, then everything below it, each folder
// before its contents. Links are neither followed nor packed: one could pull
// in anything on the disk.
Result<void> add_folder_mod(zip_t* archive, fs::path const& folder, std::string const& name,
    archive::ZipEntryOptions const& options)
{
    TRY(archive::zip_add_directory_entry(archive, fs::path(name), options));
    // The entry name is the mod's name plus the path below its folder: "textures/a.png" in mod
    // "Hat" becomes "Hat/textures/a.png". An empty result for a link lets the walk go on; an error
    // stops it.
    return platform::walk_tree(folder, [&](fs::directory_entry const& entry, fs::file_status status) -> Result<void> {
        auto relative = entry.path().lexically_relative(folder);
        if (relative.empty())
            return fail("无法计算相对路径：{}", path_to_string(entry.path()));
        std::string entry_name = name + "/" + relative.generic_string();
        if (fs::is_symlink(status)) {
            logger()->warn("export_enabled_mods: link not packed: path={}", log::outside(entry.path()));
            return {};
        }
        if (fs::is_directory(status))
            return archive::zip_add_directory_entry(archive, fs::path(entry_name), options);
        return archive::zip_add_file_entry(archive, entry.path(), entry_name, options);
    });
}

Result<void> add_mod(zip_t* archive, model::ModListEntry const& mod, archive::ZipEntryOptions const& options)
{
    fs::path path = path_buf_from(mod.path);
    auto name = file_name_str(path);
    if (!name)
        return fail_text("无效的模组名称。");
    std::error_code error;
    // Asks about the entry itself without following it, so that a link is recognised as one before
    // anything is opened.
    auto status = fs::symlink_status(path, error);
    if (error)
        return fail_text(os_error_text(error));
    if (fs::is_symlink(status)) {
        logger()->warn("export_enabled_mods: link not packed: path={}", log::outside(path));
        return {};
    }
    if (fs::is_directory(status))
        return add_folder_mod(archive, path, *name, options);
    return archive::zip_add_file_entry(archive, path, *name, options);
}

// Written to "<target>.tmp", renamed over the target only when complete.
Result<void> write_archive(FileLayer& files, fs::path const& target, std::vector<model::ModListEntry> const& mods)
{
    // The suffix goes on the end of the whole path, so "mods.zip" gives "mods.zip.tmp" in the same
    // folder and the final rename stays on one file system.
    fs::path partial(target.native() + ".tmp");
    int code = 0;
    // ZIP_TRUNCATE empties a partial file that an earlier export left under this name.
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr)
        return fail_text(archive::zip_error_code_text(code));
    // Ends the archive without writing it. The partial file is looked up first because libzip may
    // not have created it yet. Must not be called once zip_close has succeeded, as the handle is
    // freed by then.
    auto abandon = [&](std::string text) -> Result<void> {
        zip_discard(archive);
        if (files.lstat(partial))
            (void)files.unlink(partial);
        return fail_text(std::move(text));
    };
    archive::ZipEntryOptions options;
    for (auto const& mod : mods) {
        if (auto added = add_mod(archive, mod, options); !added)
            return abandon(added.error());
    }
    // libzip reads the added files and writes the archive here, so a source that has become
    // unreadable can surface this late. After a failed close the handle is still valid: its error
    // text is read first, then abandon discards it.
    if (zip_close(archive) != 0) {
        std::string text = archive::zip_error_to_string(archive);
        return abandon(text);
    }
    if (auto renamed = files.rename(partial, target); !renamed) {
        (void)files.unlink(partial);
        return fail_text(os_error_text(renamed.error()));
    }
    return {};
}

}

Result<model::MessageResult> export_enabled_mods(storage::StorageContext const& context, std::string const& game_id,
    std::string const& target_path, std::optional<std::vector<std::string>> const& selected_file_names,
    ModEntryLister const& lister)
{
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return fail_text("当前游戏还没有配置模组目录。");
    fs::path mods_dir = path_buf_from(*game.mods_dir);
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    auto selection = selection_of(selected_file_names);
    if (selection.empty())
        return fail_text("请先选择要导出的模组。");
    auto listed = TRY(lister(mods_dir, ordered_names_or_fallback(records, game.mod_order), records));
    std::vector<model::ModListEntry> kept;
    // Each selected mod that is not packed, with why: the answer never claims it.
    std::vector<std::string> skipped;
    std::set<std::string> found;
    for (auto& mod : listed) {
        // The match is exact, suffix included: a selected name that has since changed on disk ends
        // up among the skipped ones.
        if (!selection.contains(mod.file_name))
            continue;
        found.insert(mod.file_name);
        std::error_code error;
        // Links are sorted out here, ahead of the check in add_mod, so that the answer can name
        // them. A status that cannot be read does not count as a link; add_mod then meets the
        // error and fails the export.
        if (fs::is_symlink(fs::symlink_status(path_buf_from(mod.path), error))) {
            logger()->warn("export_enabled_mods: link not packed: path={}", log::outside(mod.path));
            skipped.push_back(fmt::format("{}（链接不会被导出）", mod.file_name));
            continue;
        }
        kept.push_back(std::move(mod));
    }
    for (auto const& name : selection) {
        if (!found.contains(name))
            skipped.push_back(fmt::format("{}（不在模组列表中）", name));
    }
    // Comes before the target's folder is made, so an export with nothing to pack leaves no trace
    // on disk.
    if (kept.empty())
        return fail_text("未找到已选择的可导出模组。");
    fs::path target = path_buf_from(target_path);
    if (target.has_parent_path())
        TRY(make_dirs(*context.files, target.parent_path()));
    TRY(write_archive(*context.files, target, kept));
    logger()->info("export_enabled_mods: game_id={}, target={}, mods={}", log::outside(game_id),
        log::outside(target_path), kept.size());
    if (skipped.empty())
        return model::MessageResult {"已导出已选择模组。", target_path};
    return model::MessageResult {
        fmt::format("已导出 {} 个已选择模组；跳过 {} 个：{}", kept.size(), skipped.size(), fmt::join(skipped, "；")),
        target_path};
}

}
