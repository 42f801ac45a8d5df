#include "library/mod_sync.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "archive/format.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/managed_mods.h"
#include "import/archive_split.h"
#include "import/naming.h"
#include "library/image_files.h"
#include "library/library_log.h"
#include "library/mod_records.h"
#include "library/translation.h"
#include "platform/folders.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_rows.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

struct SyncCounts {
    std::size_t scanned = 0;
    std::size_t synced = 0;
    std::size_t skipped_existing = 0;
    std::size_t revived_hidden = 0;
};

std::uint32_t first_free_sequence(storage::SidecarMap const& records)
{
    std::uint32_t largest = 0;
    for (auto const& [key, record] : records)
        largest = std::max(largest, record.sequence.value_or(0));
    return largest + 1;
}

// An entry of the mods folder as its listing gave it, with its name as the
// folder holds it.
struct FolderEntry {
    fs::directory_entry entry;
    std::string file_name;
    // The name trimmed as text, and what the entry is to the sync; set once
    // for every step of the run.
    std::string name;
    bool is_mod = false;
};

// One pass over one mods folder: the rules, the records read at the start,
// the next number and the group ids, shared by every entry it records.
class SyncRun {
public:
    SyncRun(ImportSetup const& setup, std::string const& game_id, fs::path const& mods_dir, SyncTranslation translation,
        std::vector<model::ImportSingleModArchiveRule> rules, storage::SidecarMap const& records,
        std::set<std::string> held_keys, SQLite::Database& db)
        : m_setup(setup)
        , m_game_id(game_id)
        , m_mods_dir(mods_dir)
        , m_translation(translation)
        , m_rules(std::move(rules))
        , m_next(first_free_sequence(records))
        , m_group_ids(records)
        , m_held_keys(std::move(held_keys))
        , m_rows(db)
    {
    }

    Result<void> visit(FolderEntry const& listed, SQLite::Database& db);
    SyncCounts const& counts() const { return m_counts; }

    // The read-me candidates beside the mods, from the folder's one listing.
    void set_folder_texts(std::vector<fs::path> texts) { m_folder_texts = std::move(texts); }
    // One more of the new entries is done; a full batch is committed.
    Result<void> count_indexed();
    // Commits what the batch holds and tells how far the index is.
    Result<void> flush();
    void tell_progress() const;
    void set_index_total(std::size_t total) { m_index_total = total; }

private:
    Result<void> in_place(fs::path const& path, std::string const& name);
    // `record` is the row read for `key` by the visit (none there: empty).
    Result<void> in_place(fs::path const& path, std::string const& name, bool folder, SQLite::Database& db,
        std::string const& key, model::SidecarModMetadata record);
    Result<void> link_in_place(fs::path const& path, std::string const& name);
    Result<void> archive_flow(fs::path const& path, std::string const& name, std::string const& format);
    Result<void> split_flow(fs::path const& path, std::string const& name, fs::path const& root,
        std::vector<fs::path> const& units);
    // The units the rules cut a folder into; fewer than two means it stays whole.
    Result<std::vector<fs::path>> split_units(fs::path const& path, fs::path& root) const;
    void translate(fs::path const& path);

    ImportSetup const& m_setup;
    std::string const& m_game_id;
    fs::path const& m_mods_dir;
    SyncTranslation m_translation;
    std::vector<model::ImportSingleModArchiveRule> m_rules;
    std::uint32_t m_next;
    GroupIds m_group_ids;
    // Keys of deleted mods' records that still own deployed files: no unit takes one.
    std::set<std::string> m_held_keys;
    // The row reads and writes of the visits, on the run's connection.
    storage::SidecarRowStatements m_rows;
    SyncCounts m_counts;
    bool m_translation_started = false;
    std::optional<TranslationRun> m_translation_run;
    std::vector<fs::path> m_folder_texts;
    // The records of mods recorded in place, written in one transaction per
    // batch; the mods whose translation waits for that commit.
    std::optional<storage::SidecarWriteTransaction> m_batch;
    std::size_t m_batch_size = 0;
    std::vector<fs::path> m_batch_translations;
    std::size_t m_index_total = 0;
    std::size_t m_indexed = 0;
};

// The index records a mod's pictures by name and size, opening none of them:
// a picture's bytes are looked at when it is shown.
constexpr PictureLook kIndexPictureLook = PictureLook::NameAndSize;

// Enough records per transaction that its commit costs little per mod, few
// enough that the page sees the index move.
constexpr std::size_t kRecordsPerBatch = 100;

// What an entry of a mods folder is to the sync: a mod, or something it passes over.
enum class EntryRole { Mod,
    NotAMod };

// The entry's own type as the folder's listing gave it (a link is a link);
// only where the listing could not tell is the entry looked at.
fs::file_type listed_type(fs::directory_entry const& entry)
{
    std::error_code error;
    if (entry.is_symlink(error))
        return fs::file_type::symlink;
    if (!error && entry.is_directory(error))
        return fs::file_type::directory;
    if (!error && entry.is_regular_file(error))
        return fs::file_type::regular;
    return entry.symlink_status(error).type();
}

EntryRole entry_role(FolderEntry const& listed, std::string const& name)
{
    if (name.empty() || name.front() == '.')
        return EntryRole::NotAMod;
    std::error_code error;
    if (listed.entry.is_directory(error) && games::managed_subfolder_name(name))
        return EntryRole::NotAMod;
    if (storage::unlistable_mod_entry(listed.file_name, listed_type(listed.entry)))
        return EntryRole::NotAMod;
    return EntryRole::Mod;
}

std::string entry_name(FolderEntry const& listed)
{
    return trim_text(utf8_lossy(listed.file_name));
}

Result<void> SyncRun::count_indexed()
{
    ++m_indexed;
    if (m_batch_size >= kRecordsPerBatch)
        return flush();
    return {};
}

Result<void> SyncRun::flush()
{
    if (m_batch) {
        auto committed = m_batch->commit();
        m_batch.reset();
        m_batch_size = 0;
        TRY(std::move(committed));
        auto translations = std::move(m_batch_translations);
        m_batch_translations.clear();
        for (auto const& path : translations)
            translate(path);
    }
    tell_progress();
    return {};
}

void SyncRun::tell_progress() const
{
    if (m_index_total == 0 || !m_setup.index_progress)
        return;
    // A listener that fails costs the index nothing.
    try {
        m_setup.index_progress(IndexProgress {m_game_id, std::min(m_indexed, m_index_total), m_index_total});
    } catch (...) {
    }
}

Result<void> SyncRun::visit(FolderEntry const& listed, SQLite::Database& db)
{
    fs::directory_entry const& entry = listed.entry;
    fs::path const& path = entry.path();
    std::string const& name = listed.name;
    if (!listed.is_mod)
        return {};
    std::error_code error;
    bool const folder = entry.is_directory(error);
    ++m_counts.scanned;
    std::string const key = storage::mod_key_for(name);
    auto row = TRY(m_rows.select(key));
    // A row that no longer reads is somebody's record all the same: never replaced here.
    if (row.state == storage::SidecarRow::State::Unreadable
        || (row.state == storage::SidecarRow::State::Found && !row.record.hidden.value_or(false))) {
        ++m_counts.skipped_existing;
        logger()->debug("sync existing mods skip existing sidecar: game_id={}, file_name={}, key={}",
            log::outside(m_game_id), log::outside(name), log::outside(key));
        return {};
    }
    if (row.state == storage::SidecarRow::State::Found) {
        if (owns_deployed_files(row.record)) {
            ++m_counts.skipped_existing;
            logger()->warn("sync existing mods skip hidden pending sidecar: game_id={}, file_name={}, key={}, "
                           "installed_files={}, path={}",
                log::outside(m_game_id), log::outside(name), log::outside(key), row.record.installed_files.size(),
                log::outside(path));
            return {};
        }
        ++m_counts.revived_hidden;
        logger()->info("sync existing mods revive hidden sidecar: game_id={}, file_name={}, key={}, path={}",
            log::outside(m_game_id), log::outside(name), log::outside(key), log::outside(path));
    }
    // A link is recorded as the link it is: what it points at may lie outside
    // the library and is never split, extracted, moved or deleted from here.
    if (entry.is_symlink(error)) {
        TRY(flush());
        return link_in_place(path, name);
    }
    if (entry.is_regular_file(error)) {
        auto format = TRY(archive::detect_archive_format(path));
        if (format) {
            TRY(flush());
            return archive_flow(path, name, *format);
        }
        return in_place(path, name, false, db, key, std::move(row.record));
    }
    if (folder && !m_rules.empty()) {
        fs::path root;
        auto units = TRY(split_units(path, root));
        if (units.size() > 1) {
            TRY(flush());
            return split_flow(path, name, root, units);
        }
    }
    return in_place(path, name, folder, db, key, std::move(row.record));
}

Result<std::vector<fs::path>> SyncRun::split_units(fs::path const& path, fs::path& root) const
{
    root = TRY(import::unwrap_single_dir_chain(path));
    auto relatives = TRY(import::split_source_by_rules(root, m_rules));
    std::vector<fs::path> units;
    for (auto const& relative : relatives) {
        if (!relative.empty())
            units.push_back(root / relative);
    }
    return units;
}

void SyncRun::translate(fs::path const& path)
{
    if (!m_translation_started) {
        m_translation_started = true;
        m_translation_run = m_setup.translation_service
            ? start_translation_run(m_setup.context, *m_setup.translation_service)
            : start_translation_run(m_setup.context);
    }
    if (!m_translation_run)
        return;
    // The mod is recorded; a translation that fails now is tried on a later read.
    if (auto done = translate_mod_description_for_path(&*m_translation_run, m_game_id, path); !done)
        logger()->warn("sync existing mods translation failed: game_id={}, path={}, error={}", log::outside(m_game_id),
            log::outside(path), log::outside(done.error()));
}

Result<void> SyncRun::in_place(fs::path const& path, std::string const&)
{
    ModPictures pictures(path, kIndexPictureLook);
    TRY(record_single_file_mod_metadata(m_game_id, path, path_to_string(path), m_next, {}, &pictures));
    ++m_next;
    TRY(infer_imported_mod_metadata(m_game_id, path, &pictures));
    TRY(apply_sibling_readme_metadata(m_game_id, path, m_mods_dir, path));
    if (m_translation == SyncTranslation::Translate)
        translate(path);
    ++m_counts.synced;
    return {};
}

Result<void> SyncRun::in_place(fs::path const& path, std::string const& name, bool folder, SQLite::Database& db,
    std::string const& key, model::SidecarModMetadata record)
{
    // The row the mod's sidecar path names: the checked key of its name.
    auto const record_key = TRY(storage::checked_mod_key(TRY(file_name_string(path))));
    // The passes of an import on the record as it stands (a hidden one is
    // brought back), kept in memory and written once with the batch.
    if (record_key != key)
        record = TRY(storage::read_sidecar_for_update(db, record_key));
    // The folder is walked once; its pictures, texts and totals come from that walk.
    std::optional<std::vector<ModTreeFile>> tree;
    if (folder)
        tree = walk_mod_tree(path);
    ModPictures pictures
        = tree ? ModPictures(path, std::move(*tree), kIndexPictureLook) : ModPictures(path, kIndexPictureLook);
    TRY(fill_single_file_record(record, path, folder, path_to_string(path), m_next, {}, pictures));
    ++m_next;
    TRY(fill_inferred_metadata(record, path, folder, pictures));
    if (auto readme = best_sibling_readme(m_folder_texts, path))
        TRY(fill_readme_metadata(record, *readme));
    if (!m_batch) {
        m_batch.emplace(TRY(storage::SidecarWriteTransaction::begin(db)));
        m_batch_size = 0;
    }
    TRY(m_rows.upsert(record_key, record));
    ++m_batch_size;
    logger()->debug("sync existing mods recorded in place: game_id={}, file_name={}", log::outside(m_game_id),
        log::outside(name));
    if (m_translation == SyncTranslation::Translate)
        m_batch_translations.push_back(path);
    ++m_counts.synced;
    return {};
}

Result<void> SyncRun::link_in_place(fs::path const& path, std::string const& name)
{
    auto const sidecar = TRY(storage::sidecar_path_for(m_mods_dir, name));
    auto record = TRY(storage::read_sidecar_at_path(sidecar, m_game_id));
    record.hidden.reset();
    if (!record.name)
        record.name = storage::mod_key_for(name);
    if (!record.type)
        record.type = "文件模组";
    if (!record.enabled)
        record.enabled = false;
    record.sequence = m_next;
    record.source = path_to_string(path);
    TRY(storage::validate_sidecar_path(sidecar, record));
    ++m_next;
    logger()->info("sync existing mods recorded link in place: game_id={}, file_name={}", log::outside(m_game_id),
        log::outside(name));
    ++m_counts.synced;
    return {};
}

Result<void> SyncRun::archive_flow(fs::path const& path, std::string const& name, std::string const& format)
{
    auto const found = TRY(import_found_archive(m_setup, m_game_id, path, format, m_next));
    if (found.road == FoundArchiveRoad::Incomplete) {
        // The archive is the only whole copy of the mod: it stays, recorded as it lies.
        logger()->warn("sync existing archive kept, its extraction was incomplete: game_id={}, file_name={}, "
                       "source={}, error={}",
            log::outside(m_game_id), log::outside(name), log::outside(path), log::outside(found.problem));
        return in_place(path, name);
    }
    m_next += found.sequences_used;
    TRY(platform::remove_path(path));
    logger()->info("sync existing archive imported with standard {} flow: file_name={}, source={}, target={}",
        found.road == FoundArchiveRoad::Group ? "group" : "archive", log::outside(name), log::outside(path),
        log::outside(found.target));
    ++m_counts.synced;
    return {};
}

Result<void> SyncRun::split_flow(
    fs::path const& path, std::string const& name, fs::path const& root, std::vector<fs::path> const& units)
{
    if (logger()->should_log(spdlog::level::info)) {
        std::vector<std::string> texts;
        for (auto const& unit : units)
            texts.push_back(fmt::format("{:?}", path_to_string(unit)));
        logger()->info("split existing mod by configured rules: path={}, root={}, units=[{}]", log::outside(path),
            log::outside(root), log::outside(fmt::format("{}", fmt::join(texts, ", "))));
    }
    std::string group_name = trim_text(games::strip_sequence_prefix(name));
    if (group_name.empty())
        group_name = name;
    TRY(validate_file_name(group_name));
    // Every unit's name is checked before the first one moves.
    for (auto const& unit : units)
        TRY(validate_file_name(TRY(file_name_string(unit))));
    std::string const group_id = m_group_ids.take("existing-single-mod-" + ascii_lower(group_name));
    std::string const path_text = path_to_string(path);
    for (std::uint32_t index = 0; index < units.size(); ++index) {
        fs::path const& unit = units[index];
        std::string const unit_name = TRY(validate_file_name(TRY(file_name_string(unit))));
        fs::path const target = import::unique_file_name(m_mods_dir, unit_name, unix_now_secs(),
            [this](std::string const& key) { return m_held_keys.contains(key); });
        if (auto moved = m_setup.context.files->rename_no_replace(unit, target); !moved)
            return fail_text(os_error_text(moved.error()));
        std::string const label = group_unit_source_label(path, path_text, root, unit).value_or(path_text);
        ModPictures pictures(target, kIndexPictureLook);
        TRY(record_single_file_mod_metadata(m_game_id, target, label, m_next, {}, &pictures));
        ++m_next;
        TRY(infer_imported_mod_metadata(m_game_id, target, &pictures));
        fs::path const former_folder = unit.has_parent_path() ? unit.parent_path() : root;
        TRY(apply_sibling_readme_metadata(m_game_id, target, former_folder, target));
        TRY(set_mod_group_metadata(m_game_id, target, group_id, group_name, index, path_text));
    }
    // The folder stays behind as the container of its group, out of the list.
    auto const sidecar = TRY(storage::sidecar_path_for(m_mods_dir, name));
    auto pack = TRY(storage::read_sidecar_at_path(sidecar, m_game_id));
    if (!pack.name)
        pack.name = group_name;
    if (!pack.type)
        pack.type = std::string(kSeriesPackType);
    pack.enabled = false;
    if (!pack.source)
        pack.source = path_text;
    pack.hidden = true;
    pack.installed_files.clear();
    auto size = platform::directory_size_bytes(path);
    pack.size_bytes = size ? *size : 0;
    TRY(storage::validate_sidecar_path(sidecar, pack));
    ++m_counts.synced;
    return {};
}

}

Result<std::size_t> sync_existing_mods(
    ImportSetup const& setup, std::string const& game_id, fs::path const& mods_dir, SyncTranslation translation)
{
    if (!platform::is_directory_path(mods_dir))
        return std::size_t {0};
    auto rules = TRY(storage::get_import_rules(setup.context, game_id));
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    logger()->info("sync existing mods start: game_id={}, mods_dir={}, sidecar_count={}, single_mod_rules={}",
        log::outside(game_id), log::outside(mods_dir), records.size(), rules.single_mod_archive_rules.size());
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
    // The entries as they were at the start: the flows add folders and move units.
    std::vector<FolderEntry> entries;
    {
        std::error_code error;
        fs::directory_iterator it(mods_dir, error);
        if (error)
            return fail_text(os_error_text(error));
        for (fs::directory_iterator end; it != end; it.increment(error)) {
            if (error)
                break;
            entries.push_back({*it, it->path().filename().native(), {}, false});
        }
    }
    // Numbered in name order, not the file system's: the order the page showed
    // before the first sync stays the order after it.
    std::ranges::sort(entries, {}, &FolderEntry::file_name);
    auto held_keys = TRY(storage::held_record_keys(*db));
    SyncRun run(setup, game_id, mods_dir, translation, std::move(rules.single_mod_archive_rules), records,
        std::move(held_keys), *db);
    // One listing serves every step: which entries are new, their kinds, and
    // the read-mes beside them.
    std::vector<fs::path> texts;
    std::vector<bool> counted(entries.size(), false);
    std::size_t total = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto& listed = entries[index];
        auto const& entry = listed.entry;
        std::error_code error;
        if (entry.is_regular_file(error) && is_text_file_name(entry.path()))
            texts.push_back(entry.path());
        listed.name = entry_name(listed);
        listed.is_mod = entry_role(listed, listed.name) == EntryRole::Mod;
        std::string const& name = listed.name;
        if (!listed.is_mod) {
            if (auto reason = storage::unlistable_mod_entry(listed.file_name, listed_type(entry));
                reason && !name.empty() && name.front() != '.')
                logger()->warn("sync existing mods skip entry that cannot be a mod: game_id={}, file_name={}, reason={}",
                    log::outside(game_id), log::outside(listed.file_name), *reason);
            continue;
        }
        auto found = records.find(storage::mod_key_for(name));
        if (found == records.end() || found->second.hidden.value_or(false)) {
            counted[index] = true;
            ++total;
        }
    }
    std::ranges::sort(texts);
    run.set_folder_texts(std::move(texts));
    run.set_index_total(total);
    run.tell_progress();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (auto visited = run.visit(entries[index], *db); !visited) {
            // What was recorded before the failing entry stays.
            (void)run.flush();
            return fail_text(visited.error());
        }
        if (counted[index])
            TRY(run.count_indexed());
    }
    TRY(run.flush());
    auto const& counts = run.counts();
    logger()->info("sync existing mods complete: game_id={}, mods_dir={}, scanned={}, synced={}, skipped_existing={}, "
                   "revived_hidden={}",
        log::outside(game_id), log::outside(mods_dir), counts.scanned, counts.synced, counts.skipped_existing,
        counts.revived_hidden);
    return counts.synced;
}

}
