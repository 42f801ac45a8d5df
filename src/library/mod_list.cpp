/*
 * Builds the rows of a game's mod list, from the entries on disk matched to their records, or from
 * the records alone. The disk walk measures folders, looks for covers and reads description files,
 * while the names-only list takes just what a folder listing tells. The road from the records
 * trusts stored values and goes to the disk for what they lack. All of these roads turn the load
 * order into a lookup table first and share one sort, so a mod's place follows the same rule in
 * each. Preparing the rows for view is a separate last step on finished entries.
 */
#include "library/mod_list.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text/markup.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/import_rules.h"
#include "games/managed_mods.h"
#include "library/image_files.h"
#include "library/library_texts.h"
#include "library/translation.h"
#include "platform/folders.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// An unlisted name gives none, not a number, since 0 is the real first place.
std::optional<std::size_t> position_of(LoadOrderPositions const& positions, std::string const& name)
{
    auto found = positions.find(name);
    if (found == positions.end())
        return std::nullopt;
    return found->second;
}

// A folder that cannot be measured counts as 0, so one unreadable mod does not fail the whole
// list.
std::uint64_t folder_total(fs::path const& path)
{
    auto size = platform::directory_size_bytes(path);
    return size ? *size : 0;
}

// Whole seconds since 1970; none for an earlier time.
std::optional<std::uint64_t> unix_seconds(fs::file_time_type time)
{
    // The file clock may count from another epoch, so the time is converted to the system clock
    // before seconds are taken.
    auto const system = std::chrono::file_clock::to_sys(time);
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    // The cast to seconds rounds toward zero: half a second before 1970 would become 0 and pass as
    // valid. The unrounded count is therefore tested too.
    if (system.time_since_epoch().count() < 0 || seconds < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

// A recorded name that is missing or blank gives way to the key, so a row is not left without a
// visible name.
std::string display_name(model::SidecarModMetadata const* record, std::string const& key)
{
    if (record != nullptr && record->name && !is_blank(*record->name))
        return *record->name;
    return key;
}

// In place: a long text is cut where it lies.
void cut_for_list(std::optional<std::string>& text)
{
    if (!text)
        return;
    truncate_with_ellipsis_in_place(*text, kListDescriptionChars);
    // Blank text becomes none, so the view has one way of saying that there is no description.
    if (is_blank(*text))
        text.reset();
}

}

// Holds only what is taken over the same way on both roads. Name, enabled state, pictures,
// description, counts and size are left out because each caller derives them by its own rules. An
// absent record field overwrites the entry's value too.
void copy_record_fields(model::ModListEntry& entry, model::SidecarModMetadata const& record)
{
    entry.mod_type = record.type;
    entry.version = record.version;
    entry.localized_name = record.localized_name;
    entry.localized_description = record.localized_description;
    entry.source = record.source;
    entry.qv_uuid = record.qv_uuid;
    entry.install_target_dir = record.install_target_dir;
    entry.install_path_type = games::normalize_path_type(record.install_path_type);
    entry.quick_app_path = record.quick_app_path;
    entry.group_id = record.group_id;
    entry.group_name = record.group_name;
    entry.sequence = record.sequence;
    entry.group_index = record.group_index;
}

// The two orders are not merged: as soon as the records yield one key, `mod_order` is ignored
// whole, including names that only it holds.
std::vector<std::string> ordered_names_or_fallback(
    storage::SidecarMap const& records, std::vector<std::string> const& mod_order)
{
    auto keys = storage::keys_in_sequence_order(records);
    if (keys.empty())
        return mod_order;
    return keys;
}

LoadOrderPositions load_order_positions(std::vector<std::string> const& load_order)
{
    LoadOrderPositions positions;
    positions.reserve(load_order.size());
    // A name listed twice keeps its last position: a, b, a gives a = 2 and b = 1.
    for (std::size_t i = 0; i < load_order.size(); ++i)
        positions[load_order[i]] = i;
    return positions;
}

// Answers none for a file that is missing, unreadable, not valid UTF-8, blank or a generic blurb,
// so callers need no checks of their own.
std::optional<std::string> preview_description(fs::path const& mod_path)
{
    // Joined as text: the list view asks this of every folder it shows.
    std::string joined = mod_path.native();
    // An empty path gets no slash, which would otherwise turn the relative file name into one at
    // the filesystem root.
    if (!joined.empty() && joined.back() != '/')
        joined.push_back('/');
    joined.append(".mod-manager-assets/web-preview/description.txt");
    fs::path const file(std::move(joined));
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text))
        return std::nullopt;
    auto trimmed = trim_text(*text);
    if (trimmed.empty() || is_generic_blurb(trimmed))
        return std::nullopt;
    return trimmed;
}

// Turns a recorded picture reference into an address or a path. None comes back only when no image
// is recorded; a blank one comes back as empty text. Addresses and absolute paths are returned
// trimmed but otherwise as they stand.
std::optional<std::string> resolve_existing_image_path(
    fs::path const& mods_dir, fs::path const& mod_path, std::optional<std::string> const& image)
{
    if (!image)
        return std::nullopt;
    std::string const trimmed = trim_text(*image);
    if (trimmed.empty() || is_image_address(trimmed))
        return trimmed;
    fs::path const reference(trimmed);
    if (reference.is_absolute())
        return trimmed;
    std::error_code error;
    fs::path base = mods_dir;
    // A mod that is a folder is its own base; for a single-file mod, the base is the folder it
    // lies in.
    if (fs::is_directory(mod_path, error))
        base = mod_path;
    else if (mod_path.has_parent_path())
        base = mod_path.parent_path();
    fs::path const joined = base / reference;
    // The link itself is looked at, not its target, so a dangling link still counts as present.
    // With a mod folder /m/a and the reference c.png, the answer is /m/a/c.png if that exists,
    // else /m/c.png, which is returned without a look at the disk.
    if (fs::symlink_status(joined, error).type() != fs::file_type::not_found && !error)
        return path_to_string(joined);
    return path_to_string(mods_dir / reference);
}

// None means the entry gets no row: a dot name, a managed subfolder, something that cannot be a
// mod, or a mod whose record is hidden. These tests come before any measuring or picture search,
// which are the costly steps.
std::optional<model::ModListEntry> mod_entry_from_dir_entry(fs::directory_entry const& dir_entry,
    storage::SidecarMap const& records, fs::path const& mods_dir, LoadOrderPositions const& positions)
{
    std::string const name = trim_text(utf8_lossy(dir_entry.path().filename().string()));
    if (name.empty() || name.front() == '.')
        return std::nullopt;
    std::error_code error;
    // This follows links, so a link to a folder that bears a managed subfolder's name is left out
    // as well.
    bool const folder_or_link_to_one = dir_entry.is_directory(error);
    if (folder_or_link_to_one && games::managed_subfolder_name(name))
        return std::nullopt;
    // The sync has said why; a FIFO or device is never opened to measure it.
    if (auto reason = storage::unlistable_mod_entry(dir_entry.path().filename().string(), dir_entry.symlink_status(error).type())) {
        log::get("korvel_lib::mod_manager")
            ->debug("mod list skip entry that cannot be a mod: file_name={}, reason={}",
                log::outside(dir_entry.path().filename().string()), *reason);
        return std::nullopt;
    }
    // The record is found under this key, while the load order further down is asked for the name
    // as it stands on disk.
    std::string const key = storage::mod_key_for(name);
    auto const found = records.find(key);
    model::SidecarModMetadata const* record = found == records.end() ? nullptr : &found->second;
    if (record != nullptr && record->hidden.value_or(false))
        return std::nullopt;

    fs::path const& path = dir_entry.path();
    // A link to a folder is shown as a file, so its target is neither measured as a folder nor
    // asked for a description file.
    bool const folder = folder_or_link_to_one && !dir_entry.is_symlink(error);
    model::ModListEntry entry;
    entry.id = name;
    entry.file_name = name;
    entry.path = path_to_string(path);
    entry.name = display_name(record, key);
    // An entry without a record is shown as disabled, and the disabled suffix on disk overrules a
    // record that says enabled.
    entry.enabled = record != nullptr && record->enabled.value_or(false) && !name.ends_with(kDisabledSuffix);
    entry.kind = folder ? model::ModKind::Directory : model::ModKind::File;
    if (record != nullptr) {
        copy_record_fields(entry, *record);
        entry.installed_files_count = record->installed_files.size();
    }
    if (record != nullptr && record->description)
        entry.description = record->description;
    else if (folder)
        entry.description = preview_description(path);
    // A recorded count of 0 is treated as unknown: a folder then shows 0 and anything else 1,
    // while three installed files show 3.
    if (entry.installed_files_count && *entry.installed_files_count != 0)
        entry.file_count = *entry.installed_files_count;
    else
        entry.file_count = folder ? 0 : 1;
    // A recorded size of 0 also means unknown and sends the entry to the disk to be measured.
    if (record != nullptr && record->size_bytes.value_or(0) != 0)
        entry.size_bytes = *record->size_bytes;
    else if (folder)
        entry.size_bytes = folder_total(path);
    else {
        auto const size = dir_entry.file_size(error);
        entry.size_bytes = error ? 0 : size;
    }
    entry.load_order_index = position_of(positions, name);
    // The condition tests the error of this very call, so failures of the earlier looks do not
    // cost the entry its time.
    if (auto const time = dir_entry.last_write_time(error); !error)
        entry.modified_unix = unix_seconds(time);

    // The cover and the picture list from one walk of the mod.
    auto pictures = ModPictures::walked_once(path);
    // The cover search runs only when the record names no image; a recorded image that turns out
    // unusable does not start it.
    std::optional<std::string> candidate = record != nullptr && record->image
        ? resolve_existing_image_path(mods_dir, path, record->image)
        : find_cover_image(pictures);
    // The cover is set only for an address or an image file, but the picture list below gets the
    // candidate either way.
    if (candidate && (is_image_address(*candidate) || is_image_file(fs::path(*candidate))))
        entry.image = candidate;
    entry.image_files = resolve_mod_cover_image(pictures, candidate);
    return entry;
}

// Whether <mods>/<name> is a folder (links followed), the listing answering
// for what it shows as a folder or a file.
bool listed_folder(storage::ListedNames const& listed, fs::path const& path, std::string const& name)
{
    // A link's own kind does not tell what it points to, and an unlisted name has no kind at all,
    // so both fall through to a look at the disk.
    if (auto found = listed.find(name); found != listed.end() && found->second != platform::ListedKind::Link)
        return found->second == platform::ListedKind::Folder;
    std::error_code error;
    return fs::is_directory(path, error);
}

namespace {

// The quick list's entry for one record, filled where it is to stay.
void fill_sidecar_entry(model::ModListEntry& entry, fs::path const& mods_dir, std::string const& key,
    model::SidecarModMetadata const& record, std::optional<std::size_t> place, storage::ListedNames const& listed)
{
    fs::path const path = mods_dir / key;
    // Looked at only when a picture is named: what the record holds decides the rest.
    std::optional<bool> folder_known;
    // The pictures ask this, and so does the size when none is recorded. The first answer is kept,
    // so one entry looks at most once.
    auto is_folder = [&] {
        if (!folder_known)
            folder_known = listed_folder(listed, path, key);
        return *folder_known;
    };
    entry.id = key;
    entry.file_name = key;
    entry.path = path_to_string(path);
    if (record.kind)
        entry.kind = *record.kind;
    else if (record.file_count ? *record.file_count != 1 : record.installed_files.size() > 1)
        entry.kind = model::ModKind::Directory;
    entry.name = display_name(&record, storage::mod_key_for(key));
    auto resolved = [&](std::string const& value) {
        std::string text = trim_text(value);
        if (is_image_address(text))
            return text;
        return resolve_image_reference(path, is_folder(), text);
    };
    if (record.image && !is_blank(*record.image))
        entry.image = resolved(*record.image);
    for (auto const& value : record.image_files) {
        if (!is_blank(value))
            entry.image_files.push_back(resolved(value));
    }
    // The cover stands in as the single picture only when the record's own list is empty.
    if (record.image_files.empty() && entry.image)
        entry.image_files.push_back(*entry.image);
    entry.enabled = record.enabled.value_or(false);
    entry.modified_unix = record.modified_unix;
    entry.description = record.description;
    copy_record_fields(entry, record);
    entry.installed_files_count = record.installed_files.size();
    if (record.file_count)
        entry.file_count = *record.file_count;
    else
        entry.file_count = entry.kind == model::ModKind::Directory ? record.installed_files.size() : 1;
    // Zero or no recorded size means measuring on disk, which for a folder adds up its whole
    // content. A file that cannot be measured shows 0.
    if (record.size_bytes.value_or(0) != 0) {
        entry.size_bytes = *record.size_bytes;
    } else {
        std::error_code error;
        if (is_folder()) {
            entry.size_bytes = folder_total(path);
        } else {
            auto const size = fs::file_size(path, error);
            entry.size_bytes = error ? 0 : size;
        }
    }
    // Handed in by the caller, because the whole list has already looked it up for sorting.
    entry.load_order_index = place;
}

// What the list is sorted by: the load-order place (none after every place),
// then the name lower-cased.
struct ListPlace {
    std::uint64_t place;
    std::string name;
};

ListPlace list_place(std::optional<std::uint64_t> place, std::string const& name)
{
    // The largest value stands for no place, so unplaced mods sort last. The name is lower-cased
    // once here instead of at each comparison.
    return {place.value_or(std::numeric_limits<std::uint64_t>::max()), lower_case(name)};
}

// The positions of `places` in list order (stable).
std::vector<std::size_t> list_order(std::vector<ListPlace> const& places)
{
    // Positions are sorted, not entries: places 2, none, 0 give the order 2, 0, 1. Entries equal
    // in both place and name keep their incoming order.
    std::vector<std::size_t> order(places.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (places[a].place != places[b].place)
            return places[a].place < places[b].place;
        return places[a].name < places[b].name;
    });
    return order;
}

}

// The one-record form of the list from records, with the same filling, so a single row matches the
// one in the full list. A hidden record gives none.
std::optional<model::ModListEntry> mod_entry_from_sidecar(fs::path const& mods_dir, std::string const& key,
    model::SidecarModMetadata const& record, LoadOrderPositions const& positions, storage::ListedNames const& listed)
{
    if (record.hidden.value_or(false))
        return std::nullopt;
    std::optional<model::ModListEntry> entry(std::in_place);
    fill_sidecar_entry(*entry, mods_dir, key, record, position_of(positions, key), listed);
    return entry;
}

// The sort keys are copied out first, so the entries stay untouched until the order is known. Each
// position occurs once in that order, so each entry is moved exactly once.
void sort_mod_list(std::vector<model::ModListEntry>& entries)
{
    std::vector<ListPlace> places;
    places.reserve(entries.size());
    for (auto const& entry : entries)
        places.push_back(list_place(entry.load_order_index, entry.name));
    auto const order = list_order(places);
    std::vector<model::ModListEntry> sorted;
    sorted.reserve(entries.size());
    for (auto index : order)
        sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

// A missing mods folder is an empty list, while one that exists but cannot be opened is an error.
Result<std::vector<model::ModListEntry>> list_mod_entries(
    fs::path const& mods_dir, std::vector<std::string> const& load_order, storage::SidecarMap const& records)
{
    std::vector<model::ModListEntry> entries;
    if (!platform::is_directory_path(mods_dir))
        return entries;
    auto const positions = load_order_positions(load_order);
    std::error_code error;
    fs::directory_iterator it(mods_dir, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        // A failure midway ends the walk, and the rows gathered so far are still sorted and
        // returned.
        if (error)
            break;
        if (auto entry = mod_entry_from_dir_entry(*it, records, mods_dir, positions))
            entries.push_back(std::move(*entry));
    }
    sort_mod_list(entries);
    return entries;
}

Result<std::vector<model::ModListEntry>> list_mod_names(
    fs::path const& mods_dir, std::vector<std::string> const& load_order, storage::SidecarMap const& records)
{
    if (!platform::is_directory_path(mods_dir))
        return std::vector<model::ModListEntry> {};
    // A failed listing goes back to the caller as the error. The null filter lets every name
    // through.
    return mod_names_among(mods_dir, TRY(platform::list_folder(mods_dir)), load_order, records, nullptr);
}

// Takes each entry's kind from the listing, and leaves size, counts, pictures, description and
// time at their defaults. A non-null `only` limits the rows to those names, compared with the
// trimmed name on disk, not the record key.
std::vector<model::ModListEntry> mod_names_among(fs::path const& mods_dir,
    std::vector<platform::ListedEntry> const& listing, std::vector<std::string> const& load_order,
    storage::SidecarMap const& records, std::set<std::string> const* only)
{
    std::vector<model::ModListEntry> entries;
    LoadOrderPositions positions;
    if (!only)
        positions = load_order_positions(load_order);
    else {
        // The index still counts through the full load order: with a, b, c and only c wanted, c
        // gets 2, the same place as in the full list.
        for (std::size_t i = 0; i < load_order.size(); ++i) {
            if (only->contains(load_order[i]))
                positions[load_order[i]] = i;
        }
    }
    for (auto const& listed : listing) {
        std::string const name = trim_text(utf8_lossy(listed.name.string()));
        if (only && !only->contains(name))
            continue;
        if (name.empty() || name.front() == '.')
            continue;
        // Only a real folder is tested here; a link is listed as its own kind, and becomes a file
        // row below.
        if (listed.kind == platform::ListedKind::Folder && games::managed_subfolder_name(name))
            continue;
        std::string const key = storage::mod_key_for(name);
        auto const found = records.find(key);
        model::SidecarModMetadata const* record = found == records.end() ? nullptr : &found->second;
        if (record != nullptr && record->hidden.value_or(false))
            continue;
        model::ModListEntry entry;
        entry.id = name;
        entry.file_name = name;
        entry.path = path_to_string(mods_dir / listed.name);
        entry.name = display_name(record, key);
        entry.enabled = record != nullptr && record->enabled.value_or(false) && !name.ends_with(kDisabledSuffix);
        entry.kind = listed.kind == platform::ListedKind::Folder ? model::ModKind::Directory : model::ModKind::File;
        entry.load_order_index = position_of(positions, name);
        entries.push_back(std::move(entry));
    }
    sort_mod_list(entries);
    return entries;
}

// Takes the same parameters and gives the same result type as the listing functions above, so it
// can be used in their place where there is nothing to list.
Result<std::vector<model::ModListEntry>> no_mod_entries(
    fs::path const&, std::vector<std::string> const&, storage::SidecarMap const&)
{
    return std::vector<model::ModListEntry> {};
}

// The records alone decide the rows: a record whose files are gone still gets one, and an entry on
// disk without a record gets none. One listing of the folder serves all rows.
std::vector<model::ModListEntry> list_sidecar_mod_entries(
    fs::path const& mods_dir, std::vector<std::string> const& load_order, storage::SidecarMap const& records)
{
    std::vector<model::ModListEntry> entries;
    if (!platform::is_directory_path(mods_dir))
        return entries;
    auto const positions = load_order_positions(load_order);
    auto const listed = storage::listed_names(mods_dir);
    // Sorted before any entry is built, so that each is built once in its
    // place: an entry is large, and moving thousands of them into new room
    // costs about as much as building them.
    struct Shown {
        // Key and record point into the caller's map, which must stay unchanged until the entries
        // are filled.
        std::string const* key;
        model::SidecarModMetadata const* record;
        std::optional<std::size_t> place;
    };
    std::vector<Shown> shown;
    std::vector<ListPlace> places;
    shown.reserve(records.size());
    places.reserve(records.size());
    for (auto const& [key, record] : records) {
        if (record.hidden.value_or(false))
            continue;
        // The load order is asked for the record's key here, not for a name read from disk.
        auto const place = position_of(positions, key);
        shown.push_back({&key, &record, place});
        // This is the same name the row will show, so the order agrees with what is displayed.
        // Both vectors grow together, so one index names the same record in each.
        places.push_back(list_place(place, display_name(&record, storage::mod_key_for(key))));
    }
    auto const order = list_order(places);
    entries.reserve(order.size());
    for (auto index : order)
        fill_sidecar_entry(entries.emplace_back(), mods_dir, *shown[index].key, *shown[index].record, shown[index].place, listed);
    return entries;
}

// Changes the entries in place for display, so lists that need full descriptions or all pictures
// must be used before this step.
void prepare_mod_list_for_view(std::vector<model::ModListEntry>& entries, FolderPreviews folder_previews)
{
    for (auto& entry : entries) {
        // For folders whose description file was already looked for, a missing description is
        // final and the disk is not asked again.
        bool const looked = folder_previews == FolderPreviews::Looked && entry.kind == model::ModKind::Directory;
        // The description file lies in a folder only: for anything else the
        // one look at its path finds nothing.
        if (!entry.description && !looked && !entry.path.empty())
            entry.description = preview_description(path_buf_from(entry.path));
        // Cutting comes after the fill above, so a description just read from a file is shortened
        // as well.
        cut_for_list(entry.description);
        cut_for_list(entry.localized_description);
        // The view keeps only the first picture.
        if (entry.image_files.size() > 1)
            entry.image_files.resize(1);
    }
}

}
