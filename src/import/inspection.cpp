/*
 * Builds the preview of an import source: size, kind, images, texts, inferred metadata, matching
 * rules, split decision and install targets. The entry point loads the game's rules, forms a cache
 * key and on a miss picks a path for a folder, a plain file, a ZIP or another archive. Archives
 * are extracted into a temporary work folder, examined there, and the folder is removed before the
 * answer goes out. On each path the rule matches must be filled before the install targets, which
 * read them. Answers are kept in a cache guarded by a mutex; failures are not stored.
 */
#include "import/inspection.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "archive/format.h"
#include "archive/worker.h"
#include "base/crypto/digest.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/archive_split.h"
#include "import/content_scan.h"
#include "import/file_classes.h"
#include "import/import_log.h"
#include "import/install_plan.h"
#include "import/naming.h"
#include "import/rule_matching.h"
#include "import/split_decision.h"
#include "platform/plain_files.h"
#include "model/codecs.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "storage/import_rules_store.h"
#include "base/text/text_file.h"
#include "games/game_view.h"
#include "games/managed_mods.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

// Overwrites the inferred fields, empty values included, so a fallback for the name has to come
// after this call. The summary's file and folder lists are left in place, but callers read them
// before handing it over.
void apply_summary(ImportSourceInspection& answer, SourceContentSummary&& summary)
{
    answer.image_files = std::move(summary.image_files);
    answer.text_files = std::move(summary.text_files);
    answer.preview_text = std::move(summary.preview_text);
    answer.inferred_name = std::move(summary.metadata.name);
    answer.inferred_version = std::move(summary.metadata.version);
    answer.inferred_mod_type = std::move(summary.metadata.mod_type);
    answer.inferred_source = std::move(summary.metadata.source);
    answer.inferred_description = std::move(summary.metadata.description);
    answer.inferred_image = std::move(summary.metadata.image);
}

void apply_rule_check(ImportSourceInspection& answer, SingleModArchiveRuleCheck const& check)
{
    answer.detected_group_mod_count = check.unit_count;
    answer.split_decision = check.matched ? "split" : "single";
    answer.split_reason = check.reason;
}

// Must run once preview_text is final; without a text the flag is false.
void set_english_flag(ImportSourceInspection& answer)
{
    answer.preview_text_is_english = answer.preview_text && looks_english_text(*answer.preview_text);
}

// Where the source's files would go in the game, taken while they are at
// hand (a work folder is gone after the answer). A plan the game cannot make
// yet is the enable's to refuse in its words; the preview answers without it.
// `listed`, when given, names what `root` holds, which is then not walked.
void add_install_targets(ImportSourceInspection& answer, model::GameView const* game, fs::path const& root,
    model::ImportInstallRules const& rules, ListedFolder const* listed = nullptr)
{
    if (game == nullptr || !game->install_dir)
        return;
    // The folder rules the import chooses, as the page hands them on.
    std::vector<std::string> selected;
    // Reads rule_matches, so the caller must have matched the rules already; otherwise the targets
    // would be planned without a selected folder.
    for (auto const& match : answer.rule_matches) {
        if (match.rule_kind == "folder")
            selected.push_back(match.source_path);
    }
    auto targets = listed != nullptr ? preview_install_targets(*game, root, rules, selected, *listed)
                                     : preview_install_targets(*game, root, rules, selected);
    if (!targets) {
        logger()->warn("inspect install targets skipped: game_id={}, error={}", log::outside(game->id),
            log::outside(targets.error()));
        return;
    }
    answer.install_targets = std::move(*targets);
}

std::optional<std::string> archive_name_of(fs::path const& path)
{
    auto name = archive_mod_name(path);
    return name ? std::optional(*name) : std::nullopt;
}

Result<ImportSourceInspection> inspect_folder(fs::path const& path, std::string const& source_path,
    model::ImportInstallRules const& rules, model::GameView const* game)
{
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::uint64_t total = 0;
    TRY(platform::walk_tree(path, [&](fs::directory_entry const& entry, fs::file_status status) -> Result<void> {
        // A link is not followed; a FIFO, socket or device is not a file of the mod.
        if (status.type() != fs::file_type::directory && status.type() != fs::file_type::regular)
            return {};
        std::string relative = path_to_string(entry.path().lexically_relative(path));
        std::ranges::replace(relative, '\\', '/');
        if (status.type() == fs::file_type::directory) {
            dirs.push_back(std::move(relative));
            return {};
        }
        std::error_code error;
        auto size = entry.file_size(error);
        // A size that cannot be read fails the whole preview rather than leaving the file out of
        // the total.
        if (error)
            return fail_text(os_error_text(error));
        // Saturates instead of wrapping: with 5 left below the maximum, a file of 10 bytes sets
        // the total to the maximum, while one of 5 is still added.
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + size;
        files.push_back(std::move(relative));
        return {};
    }));
    std::ranges::sort(files);
    std::ranges::sort(dirs);
    auto summary = TRY(scan_folder_contents(path));
    ImportSourceInspection answer;
    answer.source_path = source_path;
    answer.size_bytes = total;
    answer.file_kind = "directory";
    apply_summary(answer, std::move(summary));
    answer.rule_matches = match_import_rules(files, dirs, rules);
    apply_rule_check(answer, evaluate_single_mod_archive_rules(dirs, files, rules.single_mod_archive_rules));
    add_install_targets(answer, game, path, rules);
    if (!answer.inferred_name) {
        auto name = file_name_string(path);
        answer.inferred_name = name ? *name : std::string();
    }
    set_english_flag(answer);
    return answer;
}

Result<ImportSourceInspection> inspect_plain_file(fs::path const& path, std::string const& source_path,
    std::uint64_t size, model::ImportInstallRules const& rules, model::GameView const* game)
{
    // The dot is cut off because the extension tables hold "txt", not ".txt"; an extension that is
    // not UTF-8 is treated as none.
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (!is_valid_utf8(extension))
        extension.clear();
    ImportSourceInspection answer;
    answer.source_path = source_path;
    answer.size_bytes = size;
    answer.file_kind = "file";
    auto name = file_name_string(path);
    if (!name)
        return fail_text("无法解析文件名。");
    if (is_image_extension(extension))
        answer.image_files.push_back(*name);
    if (is_text_extension(extension)) {
        answer.text_files.push_back(*name);
        answer.preview_text = first_preview_lines(TRY(read_text_file_normalized(path)));
    }
    answer.rule_matches = match_import_rules({*name}, {}, rules);
    add_install_targets(answer, game, path, rules);
    answer.split_decision = "single";
    answer.split_reason = "plain_file";
    std::string stem = path.stem().string();
    answer.inferred_name = is_valid_utf8(stem) ? stem : std::string();
    answer.inferred_description = answer.preview_text;
    // The full path is usable here because the source stays where it is, unlike an image in a work
    // folder.
    if (is_image_extension(extension))
        answer.inferred_image = path_to_string(path);
    set_english_flag(answer);
    return answer;
}

// The preview reads archives in the archive worker too, into a work folder
// of its own that is removed before the answer.
struct InspectionWork {
    archive::ExtractSetup extract;
    fs::path folder;
};

Result<InspectionWork> inspection_work(InspectionSetup const& setup)
{
    auto root = TRY(storage::resolve_storage_root(*setup.context));
    InspectionWork work;
    work.extract.machine = setup.context->machine;
    work.extract.machine.files = setup.context->files;
    work.extract.limits = setup.limits;
    // work_root serves two steps in turn: make_work_folder puts the preview's own folder below
    // this first value, and the extraction later runs with the second. Swapping the lines would
    // create the folder in the wrong place. The caller owns the folder and must remove it.
    work.extract.work_root = root / "temp-import-inspection";
    work.folder = TRY(archive::make_work_folder(work.extract, "import-inspection"));
    work.extract.work_root = root / "temp-archive-imports";
    work.extract.worker = TRY(archive::worker_program(setup.context->machine));
    return work;
}

Result<ImportSourceInspection> inspect_zip(InspectionSetup const& setup, fs::path const& path,
    std::string const& source_path, std::uint64_t size, std::string const& format,
    model::ImportInstallRules const& rules, model::GameView const* game)
{
    auto work = TRY(inspection_work(setup));
    // The setup holds a pointer to this local, so the report must outlive the extraction; its
    // lists then name the archive's entries without a walk.
    archive::ExtractReport report;
    work.extract.report = &report;
    // A preview reads no more of a file than the content scan looks at, and
    // only the files of the levels it reads: the rest come from the
    // archive's directory.
    work.extract.prefix_bytes = kContentReadLimit;
    work.extract.prefix_depth = kContentScanDepth;
    // The lambda catches the early returns of TRY: a failed step leaves only the lambda, and the
    // removal of the work folder after it still runs.
    auto inspected = [&]() -> Result<ImportSourceInspection> {
        TRY(archive::extract_archive(path, work.folder, format, work.extract));
        ListedFolder listed;
        listed.files.reserve(report.files.size());
        for (auto const& file : report.files)
            listed.files.push_back(file.path);
        listed.folders = report.folders;
        auto summary = TRY(scan_extracted_zip(path, work.folder, listed.files, report.folders));
        ImportSourceInspection answer;
        answer.rule_matches = match_import_rules(summary.files, summary.folders, rules);
        // The folder holds only part of the archive, so the targets are planned from the listed
        // names; a walk of the folder would miss the deeper files.
        add_install_targets(answer, game, work.folder, rules, &listed);
        // Decided from the archive itself, since the work folder is incomplete here;
        // inspect_extracted passes its work folder instead.
        auto decision = TRY(decide_import_split(path));
        answer.detected_group_name = decision.group_name;
        auto check = evaluate_single_mod_archive_rules(summary.folders, summary.files, rules.single_mod_archive_rules);
        answer.source_path = source_path;
        answer.size_bytes = size;
        answer.file_kind = format;
        apply_summary(answer, std::move(summary));
        apply_rule_check(answer, check);
        return answer;
    }();
    (void)remove_tree(*setup.context->files, work.folder);
    return inspected;
}

// True when a name says nothing about the mod: absent, blank, or equal to the temporary folder's
// name. Pass work_name already trimmed, since the value is trimmed before the comparison.
bool blank_or_same(std::optional<std::string> const& value, std::string const& work_name)
{
    return !value || is_blank(*value) || trim_text(*value) == work_name;
}

// Unlike inspect_zip, takes the file and folder lists from the disk after extraction and sets no
// prefix depth. File contents may be cut at kContentReadLimit, so size_bytes is the archive's own
// size and not a sum over the work folder.
Result<ImportSourceInspection> inspect_extracted(InspectionSetup const& setup, fs::path const& path,
    std::string const& source_path, std::uint64_t size, std::string const& format,
    model::ImportInstallRules const& rules, model::GameView const* game)
{
    auto prepared = TRY(inspection_work(setup));
    prepared.extract.prefix_bytes = kContentReadLimit;
    archive::ExtractSetup const& extract = prepared.extract;
    fs::path const work = prepared.folder;

    auto inspected = [&]() -> Result<ImportSourceInspection> {
        TRY(archive::extract_archive(path, work, format, extract));
        auto summary = TRY(scan_folder_contents(work));
        auto files = TRY(platform::list_relative_files_sorted(work));
        auto dirs = TRY(platform::list_relative_entries_sorted(work));
        ImportSourceInspection answer;
        answer.rule_matches = match_import_rules(files, dirs, rules);
        add_install_targets(answer, game, work, rules);
        auto decision = TRY(decide_import_split(work));
        auto check = evaluate_single_mod_archive_rules(dirs, files, rules.single_mod_archive_rules);
        // The work folder is gone when the page asks: the picked image is
        // answered relative to the archive's root, as a ZIP answers it.
        if (summary.metadata.image) {
            std::string prefix = path_to_string(work) + "/";
            // With the work folder "/t/w1", "/t/w1/img/a.png" becomes "img/a.png"; a path not
            // below the folder is left as it is.
            if (summary.metadata.image->starts_with(prefix))
                summary.metadata.image = summary.metadata.image->substr(prefix.size());
        }
        std::string work_name = trim_text(path_to_string(work.filename()));
        auto archive_name = archive_name_of(path);
        answer.source_path = source_path;
        answer.size_bytes = size;
        answer.file_kind = format;
        apply_summary(answer, std::move(summary));
        if (blank_or_same(answer.inferred_name, work_name))
            answer.inferred_name = archive_name;
        // The split decision was made on the work folder, so a group name equal to the temporary
        // name is replaced by the archive's, as above.
        answer.detected_group_name
            = blank_or_same(decision.group_name, work_name) ? archive_name : decision.group_name;
        apply_rule_check(answer, check);
        return answer;
    }();
    (void)remove_tree(*setup.context->files, work);
    return inspected;
}

}

// Returns a copy made under the lock, so the caller's answer is independent of later evictions. An
// entry past its lifetime is removed when asked for and counts as a miss. An exception turns the
// cache off for later lookups and stores instead of failing the inspection.
std::optional<ImportSourceInspection> InspectionCache::lookup(std::string const& key)
{
    std::lock_guard lock(m_mutex);
    if (m_bypassed)
        return std::nullopt;
    try {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return std::nullopt;
        if (m_clock.steady_now() - found->second.stored_at > kLifetime) {
            m_entries.erase(found);
            return std::nullopt;
        }
        return found->second.result;
    } catch (...) {
        m_bypassed = true;
        return std::nullopt;
    }
}

void InspectionCache::store(std::string const& key, ImportSourceInspection const& result)
{
    std::lock_guard lock(m_mutex);
    if (m_bypassed)
        return;
    try {
        auto now = m_clock.steady_now();
        // Expired entries go first, so a live one is evicted only when the cache is still full.
        // The one stored longest ago is dropped, however often it was read, since lookups do not
        // renew stored_at.
        std::erase_if(m_entries, [&](auto const& item) { return now - item.second.stored_at > kLifetime; });
        if (m_entries.size() >= kCapacity) {
            auto oldest = std::ranges::min_element(
                m_entries, {}, [](auto const& item) { return item.second.stored_at; });
            m_entries.erase(oldest);
        }
        m_entries.insert_or_assign(key, Entry {now, result});
    } catch (...) {
        m_bypassed = true;
    }
}

std::size_t InspectionCache::size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// Created on first use, which the language makes thread-safe, and shared by callers that bring no
// cache of their own.
InspectionCache& process_inspection_cache()
{
    static InspectionCache cache(system_clock());
    return cache;
}

// Canonical path, so links and relative spellings of one source share an entry; modification time
// and size, so a changed file misses; and a digest of the rules, so edited rules do too. A path
// that cannot be resolved goes in as given.
std::string inspection_cache_key(fs::path const& path, model::ImportInstallRules const& rules)
{
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    std::string path_text = error ? path_to_string(path) : path_to_string(canonical);
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    if (auto status = platform::file_status(path)) {
        // Whole nanoseconds: 5 s and 7 ns give 5000000007. A negative size counts as 0.
        modified = std::int64_t(status->modified.tv_sec) * 1'000'000'000 + status->modified.tv_nsec;
        size = static_cast<std::uint64_t>(std::max<std::int64_t>(status->size, 0));
    }
    return fmt::format("{}::{}::{}::{}", path_text, modified, size, crypto::sha256_hex(json::write_compact(rules)));
}

Result<ImportSourceInspection> inspect_import_source(
    InspectionSetup const& setup, std::string const& source_path, std::optional<std::string> const& game_id)
{
    fs::path path(source_path);
    if (!platform::file_status(path))
        return fail_text("导入源路径不存在。");
    model::ImportInstallRules rules;
    std::optional<model::GameView> game;
    if (game_id) {
        // Without a game id the rules stay default-constructed. With one, failing to load the
        // rules fails the inspection, while a game view that cannot be loaded only leaves the
        // targets out.
        rules = TRY(storage::get_import_rules(*setup.context, *game_id));
        // A game of the catalogue not yet in the workspace has rules but no folder to place files in.
        if (auto view = games::load_game_view_basic(*setup.context, *game_id))
            game = std::move(*view);
    }
    std::string key = inspection_cache_key(path, rules);
    // The targets depend on where the game is, too.
    if (game && game->install_dir)
        key += fmt::format("::{}::{}", *game->install_dir, game->default_mod_path.value_or(""));
    InspectionCache& cache = setup.cache != nullptr ? *setup.cache : process_inspection_cache();
    if (auto hit = cache.lookup(key)) {
        logger()->debug("inspect cache HIT: {}", log::outside(source_path));
        return std::move(*hit);
    }
    logger()->debug("inspect cache MISS: {}", log::outside(source_path));
    // TRY returns before store() on failure, so a failed inspection is run again next time.
    auto result = TRY(inspect_import_source_impl(setup, path, source_path, rules, game ? &*game : nullptr));
    cache.store(key, result);
    return result;
}

Result<ImportSourceInspection> inspect_import_source_impl(InspectionSetup const& setup, fs::path const& path,
    std::string const& source_path, model::ImportInstallRules const& rules, model::GameView const* game)
{
    // Folders must be taken out first, since the regular-file test below would refuse them.
    if (platform::is_directory_path(path))
        return inspect_folder(path, source_path, rules, game);
    auto status = platform::file_status(path);
    if (!status)
        return fail_text(os_error_text(ENOENT));
    // A FIFO, socket or device is never opened; said as the import says it.
    if (!status->regular())
        return fail_text("导入源既不是文件也不是文件夹。");
    auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(status->size, 0));
    auto format = TRY(archive::detect_archive_format(path));
    ImportSourceInspection answer;
    if (!format)
        return inspect_plain_file(path, source_path, size, rules, game);
    if (*format == "zip")
        answer = TRY(inspect_zip(setup, path, source_path, size, *format, rules, game));
    else
        answer = TRY(inspect_extracted(setup, path, source_path, size, *format, rules, game));
    // Both archive paths can leave the name empty; this last fallback and the English flag are
    // applied here for both, while folders and plain files set theirs themselves.
    if (!answer.inferred_name)
        answer.inferred_name = archive_name_of(path);
    set_english_flag(answer);
    return answer;
}

}
