/*
 * Builds the full entry of one mod for the detail view from its stored record and from what lies
 * on disk. get_mod_detail finds the game and its mods folder, reads the record under the key of
 * the requested name, tries a sync first when a mod on disk has no readable record, and passes a
 * found record through translation. load_mod_preview_assets then settles the file name and fills
 * the entry, preferring the disk for kind, time and file size and falling back on the record. A
 * mod that is gone from disk still gets an entry out of its record.
 */
#include "library/mod_detail.h"

#include <system_error>

#include "base/clock.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_view.h"
#include "games/import_rules.h"
#include "library/game_mods.h"
#include "library/image_files.h"
#include "library/library_texts.h"
#include "library/mod_list.h"
#include "library/translation.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

bool ends_disabled(std::string_view name)
{
    return name.size() >= kDisabledSuffix.size() && name.ends_with(kDisabledSuffix);
}

// The name the mod lies under: switched off by renaming, or by its record
// alone; a mod that is not there is named by the request and its record.
std::string answered_file_name(
    fs::path const& mods_dir, std::string const& requested, model::SidecarModMetadata const& record)
{
    auto const base = storage::mod_key_for(requested);
    auto const disabled = base + std::string(kDisabledSuffix);
    // When both the plain and the suffixed name exist, the requested form decides. A request for
    // the plain name still ends at the suffixed one when that is the only entry there.
    if (ends_disabled(requested) && platform::path_entry_exists(mods_dir / disabled))
        return disabled;
    if (platform::path_entry_exists(mods_dir / base))
        return base;
    if (platform::path_entry_exists(mods_dir / disabled))
        return disabled;
    // Nothing lies on disk here: the plain name is answered only for a plain request whose record
    // says enabled.
    return ends_disabled(requested) || record.enabled != true ? disabled : base;
}

// Guesses the kind of a mod that is not on disk. A recorded count of 1 means a file and any other
// count, 0 included, a folder; without a count, two or more installed files mean a folder.
model::ModKind recorded_kind(model::SidecarModMetadata const& record)
{
    if (record.kind)
        return *record.kind;
    bool const many = record.file_count ? *record.file_count != 1 : record.installed_files.size() > 1;
    return many ? model::ModKind::Directory : model::ModKind::File;
}

// The chosen picture and the whole list, as the disk offers them.
void fill_pictures(fs::path const& mods_dir, fs::path const& path, bool exists,
    model::SidecarModMetadata const& record, model::ModListEntry& entry)
{
    std::optional<std::string> candidate;
    ModPictures pictures(path);
    if (exists) {
        // A recorded picture is resolved against the disk and the search for a cover is left out,
        // even when nothing comes of the resolving.
        candidate = record.image ? resolve_existing_image_path(mods_dir, path, record.image) : find_cover_image(pictures);
    } else {
        if (!record.image || is_blank(*record.image))
            return;
        candidate = resolve_image_reference(path, *record.image);
    }
    // A candidate that is neither an address nor an image file is dropped, so entry.image stays
    // unset.
    if (candidate && (is_image_address(*candidate) || is_image_file(fs::path(*candidate))))
        entry.image = candidate;
    if (exists)
        entry.image_files = resolve_mod_cover_image(pictures, entry.image);
    else if (entry.image)
        entry.image_files = {*entry.image};
}

}

model::ModListEntry load_mod_preview_assets(
    fs::path const& mods_dir, std::string const& file_name, model::SidecarModMetadata const& record)
{
    model::ModListEntry entry;
    entry.file_name = answered_file_name(mods_dir, file_name, record);
    entry.id = entry.file_name;
    // Both signs must agree: a record that says enabled does not outweigh a suffixed name.
    entry.enabled = record.enabled == true && !ends_disabled(entry.file_name);
    entry.name = record.name && !is_blank(*record.name) ? *record.name : storage::mod_key_for(entry.file_name);
    fs::path const path = mods_dir / entry.file_name;
    entry.path = path_to_string(path);

    std::error_code error;
    // The link itself is judged, not what it points to: a link to a folder counts as existing but
    // gets the kind File.
    auto const status = fs::symlink_status(path, error);
    bool const exists = !error && fs::exists(status);
    if (exists)
        entry.kind = fs::is_directory(status) ? model::ModKind::Directory : model::ModKind::File;
    else
        entry.kind = recorded_kind(record);

    copy_record_fields(entry, record);
    entry.description = record.description;
    if (!entry.description && exists && fs::is_directory(status))
        entry.description = preview_description(path);
    fill_pictures(mods_dir, path, exists, record, entry);
    entry.installed_files_count = record.installed_files.size();
    // Records count from 1 and the entry from 0: sequence 5 gives index 4. A 0 stays 0, as
    // subtracting would wrap round.
    if (record.sequence)
        entry.load_order_index = *record.sequence == 0 ? 0 : *record.sequence - 1;

    entry.modified_unix = record.modified_unix;
    if (exists) {
        // The recorded time stays when the disk's time cannot be read or converted.
        auto const time = fs::last_write_time(path, error);
        if (!error) {
            if (auto seconds = unix_seconds(time))
                entry.modified_unix = seconds;
        }
    }
    entry.size_bytes = record.size_bytes.value_or(0);
    // A folder keeps its recorded total, since the disk gives a size only for a regular file.
    if (exists && fs::is_regular_file(status)) {
        auto const size = fs::file_size(path, error);
        if (!error)
            entry.size_bytes = size;
    }
    if (record.file_count)
        entry.file_count = *record.file_count;
    else
        entry.file_count = entry.kind == model::ModKind::Directory ? record.installed_files.size() : 1;
    return entry;
}

Result<model::ModListEntry> get_mod_detail(ImportSetup const& setup, std::string const& game_id, std::string const& file_name)
{
    storage::ReaderWriteSteps reader;
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(setup.context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return fail_text("当前游戏没有配置 MOD 目录。");
    fs::path const mods_dir(*game.mods_dir);
    if (!platform::is_directory_path(mods_dir))
        return fail_text("当前游戏的 MOD 目录不存在。");
    auto const key = TRY(storage::checked_mod_key(file_name));

    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game.id));
    auto row = TRY(storage::select_sidecar(*db, key));
    // Only a mod that is on disk is worth a sync. The row is read again whether or not the sync
    // ran, and a sync that ran and failed ends the request.
    if (row.state != storage::SidecarRow::State::Found && storage::mod_entry_exists(mods_dir, key)) {
        if (auto synced = sync_when_lock_free(setup, game.id, mods_dir, SyncTranslation::Translate))
            TRY(std::move(*synced));
        row = TRY(storage::select_sidecar(*db, key));
    }
    // A row that does not read counts as none: the detail shows the mod from disk.
    model::SidecarModMetadata record;
    if (row.state == storage::SidecarRow::State::Found) {
        auto run = setup.translation_service ? start_translation_run(setup.context, *setup.translation_service)
                                             : start_translation_run(setup.context);
        record = translate_mod_description(run ? &*run : nullptr, *db, game.id, key, std::move(row.record));
    }
    return load_mod_preview_assets(mods_dir, file_name, record);
}

}
