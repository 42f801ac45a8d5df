/*
 * Imports mods from files, folders and archives into a game's mods folder and writes their
 * records. An ImportRun holds what one operation shares: the folder, the split rules, the next
 * load-order number and the translation run. import_source first tries the source as a group of
 * several mods, then copies a folder or plain file, or extracts an archive. Each road picks a free
 * name, puts the files in place, stores the record, counts the number as used and translates last.
 * The rules must be loaded before a source is imported, and import_mod_blocking runs it all on a
 * pool thread under the game's write lock.
 */
#include "library/mod_import.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "archive/format.h"
#include "archive/texts.h"
#include "archive/worker.h"
#include "base/clock.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/game_view.h"
#include "games/managed_mods.h"
#include "import/archive_split.h"
#include "import/naming.h"
#include "import/path_lists.h"
#include "library/import_leftovers.h"
#include "library/library_log.h"
#include "library/mod_batch.h"
#include "library/mod_records.h"
#include "library/translation.h"
#include "platform/folders.h"
#include "storage/import_rules_store.h"
#include "storage/own_folders.h"
#include "storage/sidecar_journal.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

// The texts that differ between the single import and the batch.
struct ImportTexts {
    std::string_view no_mods_dir;
    std::string_view missing_source;
    std::string_view special_source;
};

constexpr ImportTexts kSingleTexts {"当前游戏还没有配置模组目录。", "导入源路径不存在。", "导入源既不是文件也不是文件夹。"};
constexpr ImportTexts kBatchTexts {"Current game has no mods directory configured.", "Import source path does not exist.",
    "Import source is neither a file nor a folder."};

// Each item is quoted and escaped by the debug format, so a path with a quote or line break stays
// on one log line: two items give ["a", "b"].
std::string quoted_list(std::vector<std::string> const& items)
{
    std::vector<std::string> quoted;
    quoted.reserve(items.size());
    for (auto const& item : items)
        quoted.push_back(fmt::format("{:?}", item));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// True for two runs of ASCII digits around one dash, such as "12-34". "12-" and "-34" fail on the
// empty part, "1-2-3" because the second part still holds a dash.
bool is_digit_run_pair(std::string_view name)
{
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size())
        return false;
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

// One locked operation on one game: the mods folder, the rules, the next
// load-order number and the translation run, found once and shared by every
// source the operation imports.
class ImportRun {
public:
    // A blank configured folder counts as unset and lets resolve_import_mods_dir look for one. The
    // folder is made if needed, so the later steps can list it and ask for its device.
    static Result<ImportRun> open(ImportSetup const& setup, std::string const& game_id, ImportTexts const& texts)
    {
        auto view = TRY(games::load_game_view_basic(setup.context, game_id));
        std::optional<std::string> mods_dir = view.mods_dir;
        if (mods_dir && is_blank(*mods_dir))
            mods_dir.reset();
        if (!mods_dir)
            mods_dir = TRY(games::resolve_import_mods_dir(setup.context, game_id));
        if (!mods_dir || is_blank(*mods_dir))
            return fail_text(std::string(texts.no_mods_dir));
        fs::path folder = path_buf_from(*mods_dir);
        TRY(platform::ensure_dir(folder));
        return ImportRun(setup, game_id, std::move(folder), texts);
    }

    // log_start and import_group read these rules, so this has to run before import_source or
    // import_found.
    Result<void> load_rules()
    {
        m_rules = TRY(storage::get_import_rules(m_setup.context, m_game_id));
        return {};
    }

    // The status follows links, so a link to a regular file or folder is accepted as a source. The
    // last step refuses sources that belong to the application's own data.
    Result<void> check_source(fs::path const& source) const
    {
        std::error_code error;
        auto const status = fs::status(source, error);
        if (error)
            return fail_text(std::string(m_texts.missing_source));
        // A FIFO, socket or device is never opened.
        if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory)
            return fail_text(std::string(m_texts.special_source));
        return storage::refuse_own_data_source(m_setup.context, source);
    }

    // Read once under the lock; every mod this run writes takes the next one.
    Result<std::uint32_t> next_sequence()
    {
        if (!m_next_sequence)
            m_next_sequence = TRY(import::next_sequence_number(m_mods_dir, m_game_id));
        return *m_next_sequence;
    }
    // Needs a next_sequence call, or a number set by import_found, beforehand: the optional is
    // dereferenced unchecked. Called after a record is stored, so an import that failed earlier
    // leaves its number for the next one.
    void used_sequences(std::uint32_t count) { *m_next_sequence += count; }

    // A free name whose key no record of a deleted mod still holds: that
    // record owns files in the game, and the new mod must not take it over.
    Result<fs::path> free_target(std::string_view given)
    {
        // Trimmed and checked: a name that cannot be a record key would
        // leave an entry that every list of the game then has to skip.
        std::string name = TRY(validate_file_name(given));
        // The new mod has a record, which switches it: a ".disabled" in its
        // name would only part the listed name from the one on disk.
        if (auto plain = strip_disabled_suffix(name); !plain.empty())
            name = plain;
        // Checks the name as it stands after the suffix is gone, since that is what the record key
        // is made from.
        TRY(storage::checked_mod_key(name));
        // Read on the first call and kept for the run, so a batch or a group does not query the
        // records again for every mod.
        if (!m_held_keys) {
            auto db = TRY(storage::open_sidecar_db_for_records(m_mods_dir, m_game_id));
            m_held_keys = TRY(storage::held_record_keys(*db));
            // Held until the run ends: the records written after the mod's
            // files then cost no sync of them.
            storage::leave_journal_on_close(*db);
            m_journal_hold = std::move(db);
        }
        // An empty folder a cut-off import left takes no name from the retry.
        if (auto info = files().lstat(m_mods_dir / name); info && info->type == FileType::Directory) {
            auto db = TRY(storage::open_sidecar_db_for_records(m_mods_dir, m_game_id));
            // The result of rmdir does not matter: it removes only an empty folder, and if the
            // folder stays, the search below settles on another name.
            if (TRY(is_left_empty_folder(files(), *db, m_mods_dir / name)))
                (void)files().rmdir(m_mods_dir / name);
        }
        // The folder and the held keys both have a say: a name that is free on disk is still
        // passed over while a deleted mod's record holds its key.
        return import::unique_file_name(m_mods_dir, name, unix_now_secs(),
            [this](std::string const& key) { return m_held_keys->contains(key); });
    }

    void log_start(std::string_view operation, std::string const& source_path, std::vector<std::string> const& selected) const
    {
        // Leaves before the lists are quoted and joined, which would be wasted work with info
        // lines switched off.
        if (!logger()->should_log(spdlog::level::info))
            return;
        logger()->info("{}: game_id={}, source_path={}, selected_rule_paths={}, folder_rules={}, extension_rules={}, "
                       "single_mod_rules={}",
            operation, log::outside(m_game_id), log::outside(source_path), log::outside(quoted_list(selected)),
            m_rules.folder_rules.size(), m_rules.extension_rules.size(), m_rules.single_mod_archive_rules.size());
    }

    Result<model::MessageResult> import_source(
        std::string const& source_text, std::optional<model::ImportModOptions> const& given, std::string_view operation);

    // An archive found in the mods folder: its extractions must be whole.
    Result<FoundArchiveImport> import_found(fs::path const& archive, std::string const& format, std::uint32_t sequence);

private:
    ImportRun(ImportSetup const& setup, std::string game_id, fs::path mods_dir, ImportTexts texts)
        : m_setup(setup)
        , m_game_id(std::move(game_id))
        , m_mods_dir(std::move(mods_dir))
        , m_texts(texts)
    {
    }

    FileLayer& files() const { return *m_setup.context.files; }

    // Looked up on first use and kept, as every copied source is compared with it. Without machine
    // folders a default UserKeyFile stands in.
    platform::UserKeyFile const& user_key()
    {
        if (!m_user_key)
            m_user_key = m_setup.context.machine.folders ? platform::UserKeyFile::of(*m_setup.context.machine.folders)
                                                         : platform::UserKeyFile();
        return *m_user_key;
    }

    // Clears the last report first, so that skipped entries and the file list belong to this
    // extraction alone. m_extraction_failure is set only when the extraction itself fails, not
    // when its setup does; import_found tells the two apart by it.
    Result<void> extract(fs::path const& source, fs::path const& target, std::string const& format)
    {
        auto setup = TRY(extract_setup());
        m_last_report.clear();
        setup.report = &m_last_report;
        auto done = archive::extract_archive(source, target, format, setup);
        if (!done)
            m_extraction_failure = done.error();
        return done;
    }

    // The files of the last extraction, which went into the empty `target`,
    // as its check found them and in the order a walk of the target lists
    // them: the target's own listing orders its entries, and the folders
    // below it, moved whole, list as they did. None without the check's list
    // or when the target holds a file the check did not see.
    std::optional<std::vector<ModTreeFile>> extracted_tree(fs::path const& target) const
    {
        auto const& listed = m_last_report.listed;
        if (!listed)
            return std::nullopt;
        // The listing supplies the order of the top entries; the report supplies what lies below
        // them.
        auto names = files().read_dir(target);
        if (!names)
            return std::nullopt;
        // Groups the files by their first path part: "data/a/b.txt" goes under "data" and
        // "readme.txt" under itself. The keys are views into m_last_report, which must not be
        // cleared while the map is in use.
        std::map<std::string_view, std::vector<archive::ExtractReport::File const*>> by_entry;
        for (auto const& file : *listed)
            by_entry[std::string_view(file.path).substr(0, file.path.find('/'))].push_back(&file);
        std::vector<ModTreeFile> tree;
        tree.reserve(listed->size());
        for (auto const& name : *names) {
            // An entry without a listed file below it, such as an empty folder, adds nothing to
            // the tree.
            auto found = by_entry.find(name);
            if (found == by_entry.end())
                continue;
            // The depth is the number of slashes plus one: "readme.txt" gets 1 and "data/a/b.txt"
            // gets 3.
            for (auto const* file : found->second)
                tree.push_back({target / file->path, static_cast<std::size_t>(std::ranges::count(file->path, '/')) + 1,
                    file->size});
        }
        // The tree falls short when the top entry of a listed file is missing from the folder. The
        // caller then walks the target instead of trusting a partial list.
        if (tree.size() != listed->size())
            return std::nullopt;
        return tree;
    }

    // The answer says what the last extraction left out as unsafe.
    std::string with_skipped(std::string message) const
    {
        if (m_last_report.skipped.empty())
            return message;
        return fmt::format("{}{}。", message, archive::skipped_entries_text(m_last_report.skipped.size()));
    }

    // Work folders lie under the storage root, on the volume of the mods.
    Result<archive::ExtractSetup> extract_setup(std::string_view work_folder = "temp-archive-imports") const
    {
        // The file layer of the context replaces the machine's own, so extraction goes through the
        // same layer as the rest of the import.
        archive::ExtractSetup extract;
        extract.machine = m_setup.context.machine;
        extract.machine.files = m_setup.context.files;
        extract.limits = m_setup.limits;
        extract.entries = m_entry_policy;
        extract.work_root = TRY(storage::resolve_storage_root(m_setup.context)) / work_folder;
        extract.worker = TRY(archive::worker_program(m_setup.context.machine));
        return extract;
    }

    // A copy is made whole in a work folder under the storage root and takes
    // the mod's name in one rename, so a kill mid-copy leaves only the work
    // folder, which the next start removes, and never part of a mod under
    // its name. A mods folder on another volume than the storage root gets
    // the copy straight in; a failed copy leaves nothing there either.
    Result<void> copy_into_place(fs::path const& source, fs::path const& target)
    {
        archive::ExtractSetup work_setup;
        work_setup.machine = m_setup.context.machine;
        work_setup.machine.files = m_setup.context.files;
        work_setup.work_root = TRY(storage::resolve_storage_root(m_setup.context)) / "temp-archive-imports";
        TRY(make_dirs(files(), work_setup.work_root));
        auto work_device = files().device_of(work_setup.work_root);
        auto mods_device = files().device_of(m_mods_dir);
        // A device that cannot be told counts as a different one, as the rename is only worth
        // trying within one volume.
        if (!work_device || !mods_device || *work_device != *mods_device)
            return copy_straight_in(source, target);
        fs::path work = TRY(archive::make_work_folder(work_setup, "copy"));
        // The steps run in a lambda so that a failure in any of them still reaches the removal of
        // the work folder below.
        auto placed = [&]() -> Result<void> {
            fs::path staged = work / target.filename();
            TRY(copy_import_source(files(), source, staged, &user_key()));
            // Refuses to replace: an entry that has appeared under the name since free_target
            // chose it makes the import fail and is not overwritten.
            auto renamed = files().rename_no_replace(staged, target);
            if (renamed)
                return {};
            // One device seen through two mounts.
            if (renamed.error() == std::errc::cross_device_link)
                return copy_straight_in(staged, target);
            return fail_text(os_error_text(renamed.error()));
        }();
        (void)remove_tree(files(), work);
        return placed;
    }

    // On failure the target is removed whole and the copy's own error returned. That is right only
    // for a target from free_target, where nothing older can be lost.
    Result<void> copy_straight_in(fs::path const& source, fs::path const& target)
    {
        auto copied = copy_import_source(files(), source, target, &user_key());
        if (!copied && files().lstat(target))
            (void)remove_tree(files(), target);
        return copied;
    }

    // A failed translation never fails an import that is already complete:
    // the user would retry and get the same mod a second time.
    void translate(fs::path const& target)
    {
        // The flag is set before the attempt, so a run that could not start is not tried again for
        // each further mod of a batch or group.
        if (!m_translation_started) {
            m_translation_started = true;
            m_translation = m_setup.translation_service
                ? start_translation_run(m_setup.context, *m_setup.translation_service)
                : start_translation_run(m_setup.context);
        }
        if (!m_translation)
            return;
        if (auto done = translate_mod_description_for_path(&*m_translation, m_game_id, target); !done)
            logger()->warn("{}: translation failed, the import stands: target={}, error={}",
                m_setup.operation, log::outside(target), log::outside(done.error()));
    }

    // The record of a mod just put in place, built in memory from one list
    // of its files (`tree`, or one walk of it without): its totals, texts and
    // pictures come from that list.
    Result<model::SidecarModMetadata> built_record(fs::path const& target, std::string const& source,
        std::uint32_t sequence, std::vector<std::string> const& selected, model::ImportModOptions const& options,
        std::optional<std::vector<ModTreeFile>> tree = std::nullopt)
    {
        // A list handed in by archive_road saves this walk. If the walk gives no list either,
        // ModPictures is left to work from the target alone.
        if (!tree)
            tree = walk_mod_tree(target);
        ModPictures pictures = tree ? ModPictures(target, std::move(*tree)) : ModPictures(target);
        bool const folder = pictures.is_folder();
        // The fills work in turn on this one record and nothing is stored here. A failure in
        // between therefore leaves no half-filled record behind.
        auto record = TRY(load_mod_record(m_game_id, target));
        TRY(fill_single_file_record(record, target, folder, source, sequence, selected, pictures));
        TRY(fill_inferred_metadata(record, target, folder, pictures));
        fill_import_options(record, options, pictures);
        return record;
    }

    Result<void> write_record(fs::path const& target, std::string const& source, std::uint32_t sequence,
        std::vector<std::string> const& selected, model::ImportModOptions const& options)
    {
        return store_mod_record(target, TRY(built_record(target, source, sequence, selected, options)));
    }

    // Imports a folder or a plain file as one mod. The name and the number are settled before
    // anything is copied, so a failure there leaves the mods folder without a new entry. The
    // number counts as used only once the record is stored, and translation comes last because it
    // can no longer fail the import.
    Result<model::MessageResult> copy_road(fs::path const& source, std::string const& source_text, bool folder,
        std::vector<std::string> const& selected, model::ImportModOptions const& options)
    {
        auto name = TRY(file_name_string(source));
        fs::path target = TRY(free_target(name));
        std::uint32_t sequence = TRY(next_sequence());
        TRY(copy_into_place(source, target));
        TRY(write_record(target, source_text, sequence, selected, options));
        used_sequences(1);
        translate(target);
        return model::MessageResult {folder ? "目录模组已导入。" : "模组文件已复制到模组目录。", path_to_string(target)};
    }

    // Extracts an archive as one folder mod, straight into its final place. The folder is made
    // first, empty, which claims the name and lets extracted_tree rely on everything in it coming
    // from this archive.
    Result<model::MessageResult> archive_road(fs::path const& source, std::string const& source_text,
        std::string const& format, std::vector<std::string> const& selected, model::ImportModOptions const& options)
    {
        std::string name = TRY(import::archive_mod_name(source));
        std::uint32_t sequence = TRY(next_sequence());
        fs::path target = TRY(free_target(name));
        // Fails when the name has been taken in the meantime, so the removal further down can only
        // hit a folder that this call made.
        auto made = files().mkdir(target, 0777);
        if (!made)
            return fail_text(os_error_text(made.error()));
        auto extracted = [&]() -> Result<model::MessageResult> {
            TRY(extract(source, target, format));
            if (!file_name_str(target))
                return fail_text("无法识别模组文件名。");
            // Uses the list the extraction check produced, when there is one, so the files just
            // written need not be walked again.
            auto record = TRY(built_record(target, source_text, sequence, selected, options, extracted_tree(target)));
            // An extracted archive is named after the archive, whatever it says inside.
            record.name = name;
            TRY(store_mod_record(target, record));
            return model::MessageResult {with_skipped("压缩包模组已解压导入。"), path_to_string(target)};
        }();
        // Everything since mkdir is taken back, whether extraction, record building or storing
        // failed. The number has not been counted yet, so the next import gets it.
        if (!extracted) {
            std::error_code error;
            if (fs::symlink_status(target, error).type() != fs::file_type::not_found)
                (void)remove_tree(files(), target);
            return extracted;
        }
        used_sequences(1);
        translate(target);
        // The record is read back just for the name in the log line, and only when info lines are
        // written. A record that does not read logs an empty name.
        if (logger()->should_log(spdlog::level::info)) {
            auto record = load_mod_record(m_game_id, target);
            std::string final_name = record && record->name ? *record->name : "";
            logger()->info("import_archive_as_extracted_mod: source={}, target={}, final_name={}", log::outside(source),
                log::outside(target), log::outside(final_name));
        }
        return extracted;
    }

    // Unique among the game's groups and this run's.
    Result<std::string> new_group_id(std::string const& group_name)
    {
        // The records are loaded for the first group only. Later groups of the run share the set,
        // so two groups of one name within the same second still get different ids.
        if (!m_group_ids)
            m_group_ids.emplace(TRY(storage::load_all_sidecars(m_mods_dir, m_game_id)));
        return m_group_ids->take(ascii_lower(group_name));
    }

    // An empty optional means that the source is not a group and the caller should import it as
    // one mod. An error means the attempt itself failed, and no other road is tried.
    Result<std::optional<model::MessageResult>> import_group(fs::path const& source, std::string const& source_text,
        model::ImportModOptions const& options, std::vector<std::string> const& selected);

    // `base` is where the units lie: the source itself for a folder, the work folder for an
    // extracted archive.
    Result<std::optional<model::MessageResult>> import_group_units(fs::path const& source,
        std::string const& source_text, std::string const& group_name, fs::path const& base,
        std::vector<std::string> const& selected);
    // `sequence` is the unit's load-order number in the game, `index` its place within the group,
    // counted from 0. `made` collects the targets for remove_group_units.
    Result<void> import_group_unit(fs::path const& source, std::string const& source_text,
        std::string const& group_name, std::string const& group_id, fs::path const& base, fs::path const& unit,
        std::uint32_t sequence, std::uint32_t index, std::vector<std::string> const& selected,
        std::vector<fs::path>& made);
    // Takes back the units of a group that could not be made whole.
    Result<void> remove_group_units(std::vector<fs::path> const& made);

    // Held by reference: the setup has to outlive the run.
    ImportSetup const& m_setup;
    std::string m_game_id;
    fs::path m_mods_dir;
    ImportTexts m_texts;
    model::ImportInstallRules m_rules;
    // Empty until next_sequence reads it or import_found sets it; used_sequences moves it on.
    std::optional<std::uint32_t> m_next_sequence;
    std::optional<platform::UserKeyFile> m_user_key;
    std::optional<GroupIds> m_group_ids;
    std::optional<std::set<std::string>> m_held_keys;
    // The connection that keeps the run's record writes from syncing.
    storage::SidecarDb m_journal_hold;
    archive::EntryPolicy m_entry_policy = archive::EntryPolicy::SkipUnwritable;
    // The text of a failed extraction, as opposed to a failure of the steps around it.
    std::optional<std::string> m_extraction_failure;
    // Describes the latest extraction only. It outlives the source it came from, so a later folder
    // of the same batch must not use it.
    archive::ExtractReport m_last_report;
    // An archive found in the mods folder becomes all of its units or none.
    bool m_whole_groups_only = false;
    // Set when units were to be taken back, which makes import_found answer Incomplete instead of
    // passing on an error.
    bool m_group_units_failed = false;
    bool m_translation_started = false;
    std::optional<TranslationRun> m_translation;
};

Result<FoundArchiveImport> ImportRun::import_found(
    fs::path const& archive, std::string const& format, std::uint32_t sequence)
{
    // Switches the run to all or nothing: an entry that cannot be written fails the extraction
    // instead of being skipped, and a group that breaks off is taken back.
    m_entry_policy = archive::EntryPolicy::RequireEvery;
    m_whole_groups_only = true;
    // The caller's number takes the place of the one next_sequence would read from the records.
    m_next_sequence = sequence;
    std::string const text = path_to_string(archive);
    model::ImportModOptions const options;
    auto outcome = [&]() -> Result<FoundArchiveImport> {
        if (auto group = TRY(import_group(archive, text, options, {})))
            return FoundArchiveImport {FoundArchiveRoad::Group, group->path.value_or(""), {}, 0};
        auto done = TRY(archive_road(archive, text, format, {}, options));
        return FoundArchiveImport {FoundArchiveRoad::Extracted, done.path.value_or(""), {}, 0};
    }();
    // A failed extraction or a broken-off group is an answer about this archive, returned as
    // Incomplete with its text. Other failures, such as a mods folder that cannot be listed, stay
    // errors.
    if (!outcome && (m_extraction_failure || m_group_units_failed))
        return FoundArchiveImport {
            FoundArchiveRoad::Incomplete, {}, m_extraction_failure.value_or(outcome.error()), 0};
    // Starting at 7, a group of three units leaves the counter at 10 and reports 3; an archive
    // extracted as one mod reports 1.
    if (outcome)
        outcome->sequences_used = *m_next_sequence - sequence;
    return outcome;
}

// Decides whether a source is a group and unpacks an archive for that decision. Without split
// rules nothing is unpacked, and a file of no known archive format is left to the copy road.
Result<std::optional<model::MessageResult>> ImportRun::import_group(fs::path const& source,
    std::string const& source_text, model::ImportModOptions const& options, std::vector<std::string> const& selected)
{
    std::error_code error;
    bool const is_file = fs::is_regular_file(source, error);
    bool const is_dir = !is_file && fs::is_directory(source, error);
    std::string base_name;
    if (is_file) {
        base_name = TRY(import::archive_mod_name(source));
    } else {
        base_name = TRY(validate_file_name(TRY(file_name_string(source))));
    }
    // A blank name in the options counts as none; the group is then called after the archive or
    // folder.
    std::string group_name = options.group_name ? trim_text(*options.group_name) : std::string();
    if (group_name.empty())
        group_name = base_name;
    std::optional<archive::ExtractSetup> group_work;
    if (is_file)
        group_work = TRY(extract_setup("temp-group-imports"));
    if (m_rules.single_mod_archive_rules.empty())
        return std::nullopt;
    if (is_dir)
        return import_group_units(source, source_text, group_name, source, selected);
    auto format = TRY(archive::detect_archive_format(source));
    if (!format)
        return std::nullopt;
    if (!group_work)
        return fail_text("failed to create temporary import directory");
    fs::path work = TRY(archive::make_work_folder(*group_work, "group-import"));
    // The units are copied out of the work folder while the lambda runs, so the folder can go as
    // soon as it returns, whatever the outcome.
    auto outcome = [&]() -> Result<std::optional<model::MessageResult>> {
        TRY(extract(source, work, *format));
        return import_group_units(source, source_text, group_name, work, selected);
    }();
    (void)remove_tree(files(), work);
    return outcome;
}

Result<std::optional<model::MessageResult>> ImportRun::import_group_units(fs::path const& source,
    std::string const& source_text, std::string const& group_name, fs::path const& base,
    std::vector<std::string> const& selected)
{
    fs::path root = TRY(import::unwrap_single_dir_chain(base));
    auto unit_paths = TRY(import::split_source_by_rules(root, m_rules.single_mod_archive_rules));
    std::vector<fs::path> units;
    for (auto const& relative : unit_paths) {
        // An empty path stands for the root itself, which would be the whole source and not one
        // unit of it.
        if (!relative.empty())
            units.push_back(root / relative);
    }
    // With fewer than two units there is no group. Nothing has been put into the mods folder up to
    // here, so the caller can import the source as one mod; an archive is then extracted a second
    // time, into its own target.
    if (units.size() < 2)
        return std::nullopt;
    // Checked before any unit is copied, so a group name that is not allowed leaves nothing
    // behind.
    std::string checked_name = TRY(validate_file_name(group_name));
    std::string group_id = TRY(new_group_id(checked_name));
    // The units get consecutive numbers: with 5 as the next one, three units take 5, 6 and 7.
    // import_group_unit counts each as used, which keeps the counter in step with first + i.
    std::uint32_t first = TRY(next_sequence());
    std::vector<fs::path> made;
    auto written = [&]() -> Result<void> {
        for (std::uint32_t i = 0; i < units.size(); ++i)
            TRY(import_group_unit(source, source_text, group_name, group_id, base, units[i], first + i, i, selected, made));
        return {};
    }();
    // In a whole-groups run the finished units are removed again. Otherwise they stay, and the
    // error of the failed unit is returned either way unless the removal itself fails.
    if (!written) {
        if (m_whole_groups_only)
            TRY(remove_group_units(made));
        return fail_text(written.error());
    }
    std::string message = fmt::format("已分层导入 {} 个 MOD（按系列聚合展示）：{}", units.size(), group_name);
    // For a folder source `base` equals `source`, and the report could still be that of an earlier
    // archive in the batch, so its skipped entries are not mentioned.
    if (base != source && !m_last_report.skipped.empty())
        message = with_skipped(message + "。");
    return model::MessageResult {std::move(message), path_to_string(m_mods_dir)};
}

Result<void> ImportRun::remove_group_units(std::vector<fs::path> const& made)
{
    // Set before the removal starts, so that a removal which fails is answered as Incomplete as
    // well.
    m_group_units_failed = true;
    auto db = TRY(storage::open_sidecar_db_for_records(m_mods_dir, m_game_id));
    for (auto const& target : made) {
        // The list may end with a target whose copy failed and left nothing on disk. Its record is
        // deleted by key all the same.
        if (platform::path_entry_exists(target))
            TRY(remove_tree(files(), target));
        TRY(storage::delete_sidecar(*db, storage::mod_key_for(path_to_string(target.filename()))));
    }
    return {};
}

// Imports one unit of a group under its own folder or file name. The later steps build on the
// record that record_single_file_mod_metadata stores, so that one has to come first; group data is
// added after the texts, and translation comes last.
Result<void> ImportRun::import_group_unit(fs::path const& source, std::string const& source_text,
    std::string const& group_name, std::string const& group_id, fs::path const& base, fs::path const& unit,
    std::uint32_t sequence, std::uint32_t i, std::vector<std::string> const& selected, std::vector<fs::path>& made)
{
    std::string name = TRY(validate_file_name(TRY(file_name_string(unit))));
    fs::path target = TRY(free_target(name));
    std::string label = group_unit_source_label(source, source_text, base, unit).value_or(source_text);
    // Noted before the copy, so that taking the group back also covers a unit that failed halfway.
    made.push_back(target);
    TRY(copy_into_place(unit, target));
    // One object serves both metadata steps, so they work from the same view of the mod's files.
    ModPictures pictures(target);
    TRY(record_single_file_mod_metadata(m_game_id, target, label, sequence, selected, &pictures));
    // The record is there from now on: a later failure must not hand its number out again.
    used_sequences(1);
    TRY(infer_imported_mod_metadata(m_game_id, target, &pictures));
    // Series often number their parts ("12-34"); the folder's own name says more.
    if (auto record = load_mod_record(m_game_id, target)) {
        // A missing, blank or purely numeric name such as "12-34" is replaced by the unit's own
        // name. If the record cannot be stored, the import goes on with the earlier name.
        if (!record->name || is_blank(*record->name) || is_digit_run_pair(*record->name)) {
            record->name = name;
            (void)store_mod_record(target, *record);
        }
    }
    TRY(apply_sibling_readme_metadata(m_game_id, target, unit.parent_path(), unit));
    TRY(set_mod_group_metadata(m_game_id, target, group_id, group_name, i, source_text));
    translate(target);
    return {};
}

// Chooses the road for one source. The group attempt comes first because it covers folders and
// archives alike; only when it finds no group does the source become a single mod. A file that is
// not recognised as an archive is copied as it is.
Result<model::MessageResult> ImportRun::import_source(
    std::string const& source_text, std::optional<model::ImportModOptions> const& given, std::string_view operation)
{
    model::ImportModOptions options = given.value_or(model::ImportModOptions {});
    std::vector<std::string> selected = import::normalize_rule_paths(options.selected_rule_paths);
    fs::path source(source_text);
    log_start(operation, source_text, selected);
    if (auto group = TRY(import_group(source, source_text, options, selected)))
        return std::move(*group);
    std::error_code error;
    if (fs::is_directory(source, error))
        return copy_road(source, source_text, true, selected, options);
    auto format = TRY(archive::detect_archive_format(source));
    if (!format)
        return copy_road(source, source_text, false, selected, options);
    return archive_road(source, source_text, *format, selected, options);
}

}

// Collects the group ids already in use, so that take never hands out one of them.
GroupIds::GroupIds(storage::SidecarMap const& records)
{
    for (auto const& [key, record] : records) {
        if (record.group_id)
            m_taken.insert(*record.group_id);
    }
}

// Joins the prefix and the current time in seconds, counting the seconds up until the id is new.
// With "hair-1000" taken at second 1000, the answer is "hair-1001". The id is entered in the set
// at once, so the next call cannot return it again.
std::string GroupIds::take(std::string_view prefix)
{
    for (std::uint64_t secs = unix_now_secs();; ++secs) {
        std::string id = fmt::format("{}-{}", prefix, secs);
        if (m_taken.insert(id).second)
            return id;
    }
}

// Each archive gets a run of its own, starting at the number the caller passes. The caller moves
// its own counter on by sequences_used from the answer.
Result<FoundArchiveImport> import_found_archive(ImportSetup const& setup, std::string const& game_id,
    fs::path const& archive, std::string const& format, std::uint32_t sequence)
{
    auto run = TRY(ImportRun::open(setup, game_id, kSingleTexts));
    TRY(run.load_rules());
    return run.import_found(archive, format, sequence);
}

// Copies a source tree without links and special files, logging each one left out. A tree that
// holds the user's key file is refused as a whole; without a `key` that check does not take place.
Result<void> copy_import_source(
    FileLayer& files, fs::path const& source, fs::path const& target, platform::UserKeyFile const* key)
{
    auto const left_out = [](fs::path const& entry, FileType type) {
        if (type == FileType::Symlink)
            logger()->warn("copy_import_source: link not copied: path={}", log::outside(entry));
        else
            logger()->warn("copy_import_source: special file not copied: path={}", log::outside(entry));
    };
    bool key_below = false;
    TreeCopyPolicy const policy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        // A link could pull in anything on the disk ("/" included), and no
        // link may enter the mod library.
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
        .follow_from = true,
        .admit = [&](fs::path const& entry, FileInfo const& info) -> Result<bool> {
            // When the mods folder lies inside the source, the walk comes upon its own target.
            // Entering it would copy the copy into itself.
            if (info.type == FileType::Directory)
                return !storage::same_path(entry, target);
            if (info.type == FileType::Regular && key && key->matches(entry)) {
                // True for a key found below a folder source, where part of the tree may already
                // be copied and has to be removed. When the source itself is the key file, nothing
                // has been written yet.
                key_below = entry != source;
                return fail_text(std::string(storage::kOwnDataSourceRefused));
            }
            return true;
        },
        .left_out = left_out,
    };
    auto copied = copy_folder_tree(files, source, target, policy);
    // Nothing of a source that holds the key stays in the library.
    if (key_below)
        (void)remove_tree(files, target);
    return copied;
}

// Names the place a unit came from. In a folder source it is a path, such as "/dl/pack/a/b"; in an
// archive the inner path follows "!/", as in "/dl/pack.zip!/a/b". Gives nothing when no valid
// UTF-8 name can be made, and the caller then uses the source's own text.
std::optional<std::string> group_unit_source_label(fs::path const& source_path, std::string const& source_text,
    fs::path const& base_folder, fs::path const& unit_path)
{
    std::optional<std::string> relative;
    fs::path rel = unit_path.lexically_relative(base_folder);
    // A path that starts with ".." leads out of the base folder, so it cannot serve as a place
    // within the source.
    bool const below = !rel.empty() && *rel.begin() != "..";
    if (below) {
        std::string text = rel.generic_string();
        // A unit that is the base folder itself gives "." here; its file name is used instead.
        if (!is_blank(text) && text != ".")
            relative = text;
    }
    if (!relative) {
        auto name = file_name_str(unit_path);
        if (!name)
            return std::nullopt;
        relative = *name;
    }
    if (!is_valid_utf8(*relative))
        return std::nullopt;
    std::error_code error;
    if (fs::is_directory(source_path, error))
        return path_to_string(source_path / with_separators(*relative, kNativeFlavour));
    return source_text + "!/" + *relative;
}

// The source is checked before the number and the rules are read, so an unusable source is turned
// down early. Takes no lock itself: locked_import_job calls it with the game's write lock held.
Result<model::MessageResult> import_mod(ImportSetup const& setup, std::string const& game_id,
    std::string const& source_path, std::optional<model::ImportModOptions> const& options)
{
    auto run = TRY(ImportRun::open(setup, game_id, kSingleTexts));
    TRY(run.check_source(fs::path(source_path)));
    TRY(run.next_sequence());
    TRY(run.load_rules());
    return run.import_source(source_path, options, setup.operation);
}

// All requests share one run, and with it the rules, the counter and the group ids. The first
// source that fails ends the batch with its error; the mods imported before it stay. On success
// the answer carries the path of the last source.
Result<model::MessageResult> import_mod_batch(ImportSetup const& setup, std::string const& game_id,
    std::vector<model::ImportModBatchItemInput> const& requests)
{
    if (requests.empty())
        return fail_text("No import sources selected.");
    auto run = TRY(ImportRun::open(setup, game_id, kBatchTexts));
    TRY(run.load_rules());
    std::size_t imported = 0;
    std::optional<std::string> last_path;
    for (auto const& request : requests) {
        TRY(run.check_source(fs::path(request.source_path)));
        TRY(run.next_sequence());
        auto done = TRY(run.import_source(request.source_path, request.options, setup.operation));
        ++imported;
        last_path = std::move(done.path);
    }
    std::string message = imported == 1 ? "MOD imported." : fmt::format("Imported {} MOD sources.", imported);
    return model::MessageResult {std::move(message), std::move(last_path)};
}

// Conflicts are recomputed only after a successful import and only when a callback is given. A
// recompute that fails is logged and the import's answer returned unchanged, since the mod is
// already in place.
Result<model::MessageResult> import_mod_then_recompute(ImportSetup const& setup, std::string const& game_id,
    std::string const& source_path, std::optional<model::ImportModOptions> const& options,
    ConflictRecompute const& recompute)
{
    auto imported = import_mod(setup, game_id, source_path, options);
    if (imported && recompute) {
        if (auto done = recompute(game_id); !done)
            logger()->warn("{}: conflict recompute failed, the import stands: game_id={}, error={}",
                setup.operation, log::outside(game_id), log::outside(done.error()));
    }
    return imported;
}

namespace {

// Built outside the coroutine: g++ 12 mangles init-captures of a lambda made
// inside one.
std::move_only_function<Result<model::MessageResult>()> locked_import_job(ImportSetup setup, std::string game_id,
    std::string source_path, std::optional<model::ImportModOptions> options, ConflictRecompute recompute)
{
    std::string lock_key = game_id;
    return [setup = std::move(setup), lock_key = std::move(lock_key), game_id = std::move(game_id),
               source_path = std::move(source_path), options = std::move(options), recompute = std::move(recompute)] {
        // The lock is taken when the job runs, not when it is built, and covers the import
        // together with the recompute. The job owns all its arguments, so the inner lambda may
        // refer to them.
        return storage::with_game_write_lock(lock_key, setup.operation,
            [&] { return import_mod_then_recompute(setup, game_id, source_path, options, recompute); });
    };
}

}

asio::awaitable<Result<model::MessageResult>> import_mod_blocking(BlockingPool& pool, ImportSetup setup,
    std::string game_id, std::string source_path, std::optional<model::ImportModOptions> options,
    ConflictRecompute recompute)
{
    auto job = locked_import_job(
        std::move(setup), std::move(game_id), std::move(source_path), std::move(options), std::move(recompute));
    auto outcome = co_await run_blocking(pool, std::move(job));
    // A job that did not run to its end has no value to take, so its failure text becomes the
    // error.
    if (!outcome.finished())
        co_return fail_text(outcome.failure_text());
    co_return std::move(outcome.value());
}

}
