/*
 * Records the title, description and picture of a web download in the mod's sidecar record. The
 * record is read first, changed in memory and written by the last call, so an error returned
 * before that leaves the stored record as it was. Mods that are folders also get a copy of the
 * description and the cover in an asset folder inside them; for other mods only the record
 * changes.
 */
#include "library/web_metadata.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "library/image_files.h"
#include "library/library_log.h"
#include "library/translation.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

fs::path asset_folder(fs::path const& mod_path)
{
    return mod_path / ".mod-manager-assets" / "web-preview";
}

bool is_folder(fs::path const& path)
{
    std::error_code error;
    // The status of the link itself is asked for, so a link to a folder is not a folder here and
    // no assets are written through it. A path that cannot be read gives false.
    return fs::is_directory(fs::symlink_status(path, error));
}

std::optional<std::string> trimmed(std::optional<std::string> const& text)
{
    return trimmed_or_none(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    // Counts the bytes that do not continue a UTF-8 character: "模组A" has seven bytes and gives 3.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The picture copied over cover.<ext>: made beside it, then renamed.
Result<fs::path> save_cover(FileLayer& files, fs::path const& folder, fs::path const& picture)
{
    std::optional<std::string> extension;
    if (auto name = file_name_str(picture))
        extension = ascii_lower(file_extension_text(*name));
    auto accepted = filter_image_extension(extension);
    // An extension that the filter does not accept, or a missing one, gives way to the default.
    fs::path cover = folder / ("cover." + accepted.value_or(default_image_extension()));
    fs::path partial = temp_path_for(cover);
    // A partial file left by an interrupted save is cleared before the copy.
    if (files.lstat(partial))
        (void)files.unlink(partial);
    auto copied = copy_file_new(files, picture, partial);
    if (!copied)
        return fail("保存网页预览图失败: {}", copied.error());
    // The rename comes after the complete copy, so the cover's name never stands for a
    // half-written picture.
    if (auto renamed = files.rename(partial, cover); !renamed) {
        (void)files.unlink(partial);
        return fail("保存网页预览图失败: {}", os_error_text(renamed.error()));
    }
    return cover;
}

}

Result<void> attach_web_download_metadata(FileLayer& files, std::string_view game_id, fs::path const& mod_path,
    std::optional<std::string> const& title, std::optional<std::string> const& description,
    std::optional<fs::path> const& picture)
{
    if (!mod_path.has_parent_path())
        return fail_text("无法识别模组目录。");
    auto file_name = file_name_str(mod_path);
    if (!file_name)
        return fail_text("无法识别模组文件名。");
    auto sidecar = TRY(storage::sidecar_path_for(mod_path.parent_path(), *file_name));
    auto record = TRY(storage::read_sidecar_at_path(sidecar, game_id));
    bool const folder = is_folder(mod_path);

    // A blank or missing title keeps the name already recorded.
    if (auto name = trimmed(title))
        record.name = std::move(*name);
    auto text = trimmed(description);
    // A generic slogan counts as no description, so the recorded one stays.
    if (text && !is_generic_blurb(*text)) {
        record.description = *text;
        logger()->info("[desc-trace] attach_web_download_metadata: 写入描述 len={}", character_count(*text));
        if (folder) {
            // The record carries the description; the file is a convenience.
            auto written = make_dirs(files, asset_folder(mod_path));
            if (written)
                written = write_file_atomic(files, asset_folder(mod_path) / "description.txt", *text);
            if (!written)
                logger()->warn("attach_web_download_metadata: description.txt not written: mod={}, error={}",
                    log::outside(mod_path), log::outside(written.error()));
        }
    } else {
        logger()->warn("[desc-trace] attach_web_download_metadata: 没有可写入的描述（None/空/通用宣传语），mod={}",
            log::outside(mod_path));
    }

    std::error_code error;
    // With the error argument, a picture that is missing or cannot be examined is passed over
    // instead of throwing. Once it is accepted, a failed save ends the call, unlike a failed
    // description.txt.
    if (picture && folder && fs::is_regular_file(*picture, error)) {
        TRY(make_dirs(files, asset_folder(mod_path)));
        auto cover = TRY(save_cover(files, asset_folder(mod_path), *picture));
        record.image = path_to_string(cover);
    }
    snapshot_mod_preview(mod_path, record);
    return storage::validate_sidecar_path(sidecar, record);
}

}
