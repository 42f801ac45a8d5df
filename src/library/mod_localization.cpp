/*
 * Applies edits of a mod's localized name and description, measures a mod on disk into its
 * in-memory record, and turns a path into installed-file rows. The text edit checks the mods
 * folder, the key and the mod's presence before it reads the record, and answers with a freshly
 * loaded view. Measuring from a path builds the picture helper and hands it to the second form,
 * which reuses that helper's file tree when there is one and walks the folder otherwise. The row
 * listing stands apart from both.
 */
#include "library/mod_localization.h"

#include <system_error>

#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_view.h"
#include "library/image_files.h"
#include "library/library_texts.h"
#include "platform/file_layer.h"
#include "platform/folders.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// A text left out keeps the field, null clears it, a text sets it trimmed
// (and clears it when nothing is left).
void apply_text_edit(std::optional<std::string>& field, model::TextEdit const& edit)
{
    // The outer optional tells whether an edit was sent and the inner one holds its text, so a
    // sent null passes this check and clears the field below.
    if (!edit)
        return;
    field = trimmed_or_none(*edit ? std::optional<std::string_view>(**edit) : std::nullopt);
}

struct FolderTotals {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Size and file count in one walk: regular files only, links neither
// followed nor counted, as the size walk and the file listing count them.
// A folder that cannot be walked counts as empty.
FolderTotals folder_totals(fs::path const& folder)
{
    FolderTotals totals;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error)
        return {};
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return {};
        // This looks at the entry itself, so a link to a regular file has the type of a link and
        // is skipped below.
        auto status = it->symlink_status(error);
        if (error)
            return {};
        if (!fs::is_regular_file(status))
            continue;
        auto size = it->file_size(error);
        if (error)
            return {};
        // The sum stops at the top of the range instead of wrapping: with 5 bytes of room left, a
        // file of 10 gives UINT64_MAX.
        totals.bytes = totals.bytes > UINT64_MAX - size ? UINT64_MAX : totals.bytes + size;
        ++totals.files;
    }
    // A failed step can leave the iterator at its end, so the loop stops with the error still set;
    // without this check a partial sum would pass for the whole.
    if (error)
        return {};
    return totals;
}

}

Result<model::GameView> update_mod_localization(storage::StorageContext const& context,
    model::UpdateModLocalizationInput const& input, ModEntryLister const& lister)
{
    // Only the folders are needed before the change; the mod list comes after it.
    auto view = TRY(games::load_game_view_basic(context, input.game_id));
    if (!view.mods_dir)
        return fail_text(std::string(kNoModsDir));
    fs::path mods_dir(*view.mods_dir);
    std::string key = storage::mod_key_for(input.file_name);
    if (!is_one_path_component(key))
        return fail_text("目标模组不存在。");
    std::error_code error;
    // A mod may lie under its key or under the key with .disabled added, and either counts. A
    // check that fails with an error reads as absent.
    if (!fs::exists(mods_dir / key, error) && !fs::exists(mods_dir / (key + ".disabled"), error))
        return fail_text("目标模组不存在。");
    auto sidecar = TRY(storage::sidecar_path_for(mods_dir, key));
    auto record = TRY(storage::read_sidecar_at_path(sidecar, input.game_id));
    apply_text_edit(record.localized_name, input.localized_name);
    apply_text_edit(record.localized_description, input.localized_description);
    TRY(storage::validate_sidecar_path(sidecar, record));
    return load_game_view(context, input.game_id, lister);
}

Result<void> refresh_mod_file_stats(fs::path const& mod_path, model::SidecarModMetadata& record)
{
    ModPictures pictures(mod_path);
    return refresh_mod_file_stats(pictures, record);
}

Result<void> refresh_mod_file_stats(ModPictures& pictures, model::SidecarModMetadata& record)
{
    fs::path const& mod_path = pictures.mod_path();
    auto& files = platform::posix_file_layer();
    // The entry's own look first: for anything but a link it is also what
    // the link-following look would say.
    auto own = files.lstat(mod_path);
    bool const link = own && own->type == FileType::Symlink;
    // The first look serves unless it failed or found a link; then the target's metadata is read,
    // and a link without a target fails below before the record is changed.
    auto info = own && !link ? std::move(own) : files.stat(mod_path);
    if (!info)
        return fail_text(os_error_text(info.error()));
    // A link to a folder takes the other branch and is recorded as a file, so its target is not
    // walked.
    if (!link && info->type == FileType::Directory) {
        FolderTotals totals;
        if (auto const* tree = pictures.tree()) {
            for (auto const& file : *tree) {
                totals.bytes = totals.bytes > UINT64_MAX - file.size ? UINT64_MAX : totals.bytes + file.size;
                ++totals.files;
            }
        } else {
            totals = folder_totals(mod_path);
        }
        record.kind = model::ModKind::Directory;
        record.size_bytes = totals.bytes;
        record.file_count = totals.files;
    } else {
        record.kind = model::ModKind::File;
        // A link counts as one file of the length its metadata gives.
        record.size_bytes = info->size;
        record.file_count = 1;
    }
    // The record keeps unsigned whole seconds: 1,999,999,999 ns becomes 1, and a time before 1970
    // leaves the field empty.
    if (info->modified_ns >= 0)
        record.modified_unix = static_cast<std::uint64_t>(info->modified_ns / 1'000'000'000);
    else
        record.modified_unix.reset();
    snapshot_mod_preview(pictures, record);
    return {};
}

// For a folder Mod holding sub/a.txt, with '/' as the separator, the row has original path
// Mod/sub/a.txt, stored name a.txt, and sub/a.txt as both source and target. A single file yields
// one row with its name in all four fields.
Result<std::vector<model::SidecarInstalledFile>> list_update_source_files(fs::path const& path)
{
    std::vector<model::SidecarInstalledFile> rows;
    if (platform::is_directory_path(path)) {
        auto folder_name = file_name_str(path);
        if (!folder_name)
            return fail_text("无法识别模组目录名称。");
        auto relative = TRY(platform::list_relative_files_sorted(path));
        rows.reserve(relative.size());
        for (auto const& rel : relative) {
            model::SidecarInstalledFile row;
            std::string native = with_separators(rel, kNativeFlavour);
            row.original_path = join_path_text(*folder_name, native, kNativeFlavour);
            auto slash = rel.find_last_of('/');
            row.stored_name = slash == std::string::npos ? rel : rel.substr(slash + 1);
            row.source_relative_path = native;
            row.target_relative_path = native;
            rows.push_back(std::move(row));
        }
        return rows;
    }
    auto name = file_name_str(path);
    if (!name)
        return fail_text("无法识别模组文件名。");
    model::SidecarInstalledFile row;
    row.original_path = *name;
    row.stored_name = *name;
    row.source_relative_path = *name;
    row.target_relative_path = *name;
    rows.push_back(std::move(row));
    return rows;
}

}
