/*
 * Recovers file deployments that were cut off midway. A journal on disk lists each target, what
 * stood there before and where the original went; it has to be written before those files are
 * touched, since the undo works from it. settle_deploy_journals finds the journals left behind and
 * settles each game under its write lock: an uninstall is carried to its end, any other run is
 * checked against the stored outcome and, if it did not commit, undone target by target in
 * reverse. The journal is removed after that work. Two process-wide states are shared: the journal
 * folder's mutex and the settled runs waiting to be reported.
 */
#include "deploy/deploy_journal.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/crypto/digest.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "model/codecs.h"
#include "base/text/path_text.h"
#include "deploy/backups.h"
#include "deploy/pak_assignments.h"
#include "deploy/placement.h"
#include "deploy/rooted_files.h"
#include "deploy/uninstall.h"
#include "deploy/file_steps.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

json::EnumKind<TargetKind> const& json_kind(json::Tag<TargetKind>)
{
    // These texts are what journals on disk hold; a changed one would no longer match a journal
    // that an interrupted run left behind.
    static json::EnumKind<TargetKind> const kind {{TargetKind::New, "new"}, {TargetKind::Replaced, "replaced"},
        {TargetKind::OwnerLink, "ownerLink"}, {TargetKind::Displaced, "displaced"},
        {TargetKind::DanglingLink, "danglingLink"}, {TargetKind::Root, "root"}};
    return kind;
}

json::RecordCodec<JournalTarget> const& json_codec(json::Tag<JournalTarget>)
{
    using T = JournalTarget;
    static json::RecordCodec<T> const codec {"JournalTarget", json::all_fields_default, {
                                                                                            json::field("kind", &T::kind),
                                                                                            json::field("target", &T::target),
                                                                                            json::field("source", &T::source),
                                                                                            json::field("backup", &T::backup).omit_when_none(),
                                                                                            json::field("displaced", &T::displaced).omit_when_none(),
                                                                                            json::field("ownerSource", &T::owner_source).omit_when_none(),
                                                                                            json::field("linkText", &T::link_text).omit_when_none(),
                                                                                            json::field("stopDir", &T::stop_dir).omit_when_none(),
                                                                                            json::field("placedIdentity", &T::placed_identity).omit_when_none(),
                                                                                            json::field("settled", &T::settled).omit_when_none(),
                                                                                        }};
    return codec;
}

json::RecordCodec<DeployJournal> const& json_codec(json::Tag<DeployJournal>)
{
    using J = DeployJournal;
    static json::RecordCodec<J> const codec {"DeployJournal", json::all_fields_default, {
                                                                                            json::field("operation", &J::operation),
                                                                                            json::field("kind", &J::kind).omit_when_none(),
                                                                                            json::field("gameId", &J::game_id),
                                                                                            json::field("modsDir", &J::mods_dir),
                                                                                            json::field("modKey", &J::mod_key),
                                                                                            json::field("fileName", &J::file_name),
                                                                                            json::field("pakValues", &J::pak_values).omit_when_none(),
                                                                                            json::field("backupSet", &J::backup_set),
                                                                                            json::field("displacedSet", &J::displaced_set).omit_when_none(),
                                                                                            json::field("createdDirs", &J::created_dirs),
                                                                                            json::field("targets", &J::targets),
                                                                                            json::field("records", &J::records),
                                                                                            json::field("released", &J::released),
                                                                                            json::field("roots", &J::roots),
                                                                                        }};
    return codec;
}

namespace {

bool same_file(FileInfo const& a, FileInfo const& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool same_bytes(FileLayer& files, fs::path const& a, fs::path const& b)
{
    // lstat for the first path and stat for the second: a symlink at the target never counts as a
    // copy, while the library file may itself be reached through one. Sizes are compared first to
    // spare hashing two large files, and a digest that fails counts as different.
    auto first = files.lstat(a);
    auto second = files.stat(b);
    if (!first || !second || first->type != FileType::Regular || first->size != second->size)
        return false;
    auto x = crypto::file_sha256_hex(a);
    auto y = crypto::file_sha256_hex(b);
    return x && y && *x == *y;
}

// Two links with one text: a link kept as its backup and the link itself.
bool same_link(FileLayer& files, FileInfo const& a_info, FileInfo const& b_info, fs::path const& a, fs::path const& b)
{
    if (a_info.type != FileType::Symlink || b_info.type != FileType::Symlink)
        return false;
    auto x = files.read_link(a);
    auto y = files.read_link(b);
    return x && y && *x == *y;
}

// The name a put-back is copied in under; nothing of the game bears it.
fs::path put_back_temp(fs::path const& target)
{
    auto temp = target;
    // Beside the target, so the final rename stays within one folder. undo_target clears this name
    // before anything else, which is how a copy cut off midway gets removed.
    temp += ".korvel-restore";
    return temp;
}

Result<void> unlink_file(FileLayer& files, fs::path const& path)
{
    // A file already gone counts as removed, which lets an undo that stopped midway run again from
    // the start.
    auto removed = files.unlink(path);
    if (!removed && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

// A backup or a moved-aside file back at its target: linked (same file, as
// it was) where the device allows, else copied in new and renamed into place.
Result<void> put_back(FileLayer& files, fs::path const& kept, fs::path const& target)
{
    // The link also fails when something stands at the target; the rename refuses in that case
    // too, so nothing there is overwritten and the kept file stays.
    auto linked = files.link(kept, target);
    if (!linked) {
        auto temp = put_back_temp(target);
        (void)files.unlink(temp);
        TRY(copy_file_new(files, kept, temp, NewCopy::Durable));
        if (auto renamed = files.rename_no_replace(temp, target); !renamed) {
            (void)files.unlink(temp);
            return failed(renamed.error());
        }
    }
    // Last, once the target is in place. A stop before this leaves one file under two names or two
    // equal copies, which the next undo of a replaced target recognises as the original, and it
    // then drops the backup.
    return unlink_file(files, kept);
}

// Where an undo moves a file someone else put at a replaced target: the
// run's displaced set, or for a journal that has none the game's displaced
// folder beside the backup tree, at the backup's place in its set.
std::optional<fs::path> undo_aside(DeployJournal const& journal, JournalTarget const& entry)
{
    if (!entry.backup || journal.backup_set.empty())
        return std::nullopt;
    fs::path set(journal.backup_set);
    // A backup outside its set gives a path starting with "..", which would lead out of the
    // displaced folder, so no place is offered and undo_target leaves a foreign file where it is.
    auto relative = fs::path(*entry.backup).lexically_relative(set);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    if (journal.displaced_set)
        return fs::path(*journal.displaced_set) / relative;
    // <root>/mod-replacements/<game>/<mod>/<set>
    auto root = set.parent_path().parent_path().parent_path().parent_path();
    // For the set /r/mod-replacements/g/m/s and its backup a/b.pak, the root is /r, four steps up,
    // and the file goes to g/undo-s/a/b.pak in the displaced folder there.
    return root / kDisplacedFolder / set.parent_path().parent_path().filename()
        / ("undo-" + set.filename().string()) / relative;
}

Result<void> undo_target(FileLayer& files, JournalTarget const& entry, std::optional<fs::path> const& aside)
{
    fs::path target(entry.target);
    fs::path source(entry.source);
    // A copy or a put-back cut off before its rename leaves its temporary file beside the target.
    TRY(unlink_file(files, put_back_temp(target)));
    TRY(unlink_file(files, placement_temp_path(target)));
    auto here = TRY(look(files, target));
    auto source_info = files.stat(source);
    // Whether the run's file stands at the target: a hard link to the source, or a regular file
    // with the same bytes. A missing source makes this false, so a file that cannot be matched is
    // not deleted as the run's own.
    auto ours = [&] {
        if (!here)
            return false;
        if (source_info && same_file(*here, *source_info))
            return true;
        return same_bytes(files, target, source);
    };
    switch (entry.kind) {
    case TargetKind::New:
        if (ours())
            TRY(unlink_file(files, target));
        return {};
    case TargetKind::Replaced: {
        if (!entry.backup)
            return {};
        fs::path backup(*entry.backup);
        auto kept = TRY(look(files, backup));
        // The original may still stand here if the run stopped before clearing it, or if a
        // put-back was cut off: then the backup shares its inode, equals it in bytes, or is a link
        // with the same text. The bytes are not asked when the target is a hard link to the
        // source, since that link is the run's own even if its content equals the backup's, and it
        // must make way.
        if (here) {
            // The original was never cleared: its backup simply goes.
            bool original = kept && (same_file(*here, *kept) || (!(source_info && same_file(*here, *source_info)) && same_bytes(files, target, backup)) || same_link(files, *here, *kept, target, backup));
            if (original)
                return unlink_file(files, backup);
            // Without a backup or a place to move to, this file is not disturbed and a warning
            // names both paths. A repeated undo can end here too, when the original is already
            // back and its backup gone.
            if (!ours()) {
                // Someone else's file: moved aside, as an uninstall does, and the original goes back.
                if (!kept || !aside) {
                    logger()->warn("撤销部署时目标已被改动，备份保留：{}（备份 {}）", log::outside(target.string()),
                        log::outside(backup.string()));
                    return {};
                }
                TRY(move_aside(files, target, *aside));
                logger()->warn("撤销部署时目标已被改动，已移到 {}：{}", log::outside(aside->string()),
                    log::outside(target.string()));
            } else {
                TRY(unlink_file(files, target));
            }
        }
        if (kept)
            TRY(put_back(files, backup, target));
        return {};
    }
    case TargetKind::OwnerLink:
        // The owner's file stood here as a hard link to its source. If that link is in place
        // already there is nothing to do, which a repeated undo relies on.
        if (here && entry.owner_source) {
            auto owner = files.stat(*entry.owner_source);
            if (owner && same_file(*here, *owner))
                return {};
        }
        if (here) {
            if (!ours())
                return {};
            TRY(unlink_file(files, target));
        }
        if (entry.owner_source) {
            // A missing path is accepted: with the owner's source gone there is nothing left to
            // link, and failing would keep the journal open at each later settle.
            auto linked = files.link(*entry.owner_source, target);
            if (!linked && !is_missing(linked.error()))
                return failed(linked.error());
        }
        return {};
    case TargetKind::Displaced: {
        if (here) {
            if (!ours())
                return {};
            TRY(unlink_file(files, target));
        }
        if (!entry.displaced)
            return {};
        fs::path aside(*entry.displaced);
        if (!TRY(look(files, aside)))
            return {};
        // The rename keeps the file itself but can fail across devices; put_back then links or
        // copies it. Neither replaces a file that turned up meanwhile.
        if (auto moved = files.rename_no_replace(aside, target); moved)
            return {};
        return put_back(files, aside, target);
    }
    case TargetKind::Root:
        return {};
    case TargetKind::DanglingLink:
        // A symlink here stays whatever it points to, without comparing the texts: it may be the
        // old link, never cleared, or a newer one.
        if (here) {
            if (here->type == FileType::Symlink || !ours())
                return {};
            TRY(unlink_file(files, target));
        }
        if (entry.link_text) {
            auto made = files.symlink(*entry.link_text, target);
            if (!made && made.error() != std::errc::file_exists)
                return failed(made.error());
        }
        return {};
    }
    return {};
}

// Every game's journal lies in one folder, made by the first writer and removed
// by the last one out. Its making and writing, and its removal, take turns:
// otherwise one game's finished run removes the folder, empty for a moment,
// between another game's making it and writing its journal into it.
std::mutex& journal_folder_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// What settles did, by journal path, until the operation that says it takes it.
struct SettledRuns {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::vector<SettledRun>>> by_journal;
};

SettledRuns& settled_runs()
{
    static SettledRuns runs;
    return runs;
}

void keep_settled_run(fs::path const& journal_path, std::string_view game_id, SettledRun run)
{
    auto& runs = settled_runs();
    std::lock_guard lock(runs.mutex);
    auto& [game, kept] = runs.by_journal[journal_path.string()];
    game = game_id;
    kept.push_back(std::move(run));
}

std::vector<SettledRun> take_settled_runs_at(fs::path const& journal_path)
{
    auto& runs = settled_runs();
    std::lock_guard lock(runs.mutex);
    // extract takes the entry out under the lock, so a run is told once even if two callers ask
    // together.
    auto node = runs.by_journal.extract(journal_path.string());
    return node ? std::move(node.mapped().second) : std::vector<SettledRun> {};
}

// Every game's, of the journals in `folder`: "<game id>: <text>" each.
std::vector<std::string> take_settled_run_texts_in(fs::path const& folder)
{
    auto& runs = settled_runs();
    std::lock_guard lock(runs.mutex);
    std::vector<std::string> texts;
    for (auto it = runs.by_journal.begin(); it != runs.by_journal.end();) {
        // Journals in other folders belong to another storage root and stay for a caller that asks
        // about it.
        if (fs::path(it->first).parent_path() != folder) {
            ++it;
            continue;
        }
        for (auto const& run : it->second.second)
            texts.push_back(fmt::format("{}: {}", it->second.first, settled_run_text(run)));
        it = runs.by_journal.erase(it);
    }
    return texts;
}

// Removes the empty folders below and at `folder`, deepest first.
Result<void> prune_empty(FileLayer& files, fs::path const& folder)
{
    // A file met in the recursion returns here untouched, so its folder is not empty and the rmdir
    // below is refused. That keeps backups an undo chose to leave.
    auto info = TRY(look(files, folder));
    if (!info || info->type != FileType::Directory)
        return {};
    auto names = files.read_dir(folder);
    if (!names)
        return failed(names.error());
    for (auto const& name : *names)
        TRY(prune_empty(files, folder / name));
    auto removed = files.rmdir(folder);
    if (!removed && removed.error() != std::errc::directory_not_empty && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

}

Result<fs::path> deploy_journal_path(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    auto game = TRY(validate_file_name(game_id));
    return root / kDeployJournalFolder / (game + ".json");
}

Result<fs::path> displaced_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    auto game = TRY(validate_file_name(game_id));
    return root / kDisplacedFolder / game;
}

namespace {

// About how long a journal's pretty text is: its targets' texts with their
// keys, indentation and numbers, and a little for the rest (a guess, never a
// limit). The records it carries are a disable's, left with few entries.
std::size_t expected_text_size(DeployJournal const& journal)
{
    // A target's braces, kind and the keys of its two texts; each further text's key and indentation; an
    // identity's lines with their numbers at some length.
    constexpr std::size_t kTargetFrame = 90;
    constexpr std::size_t kTextFrame = 20;
    constexpr std::size_t kIdentityFrame = 110;
    auto text = [](std::optional<std::string> const& value) { return value ? kTextFrame + value->size() : 0; };
    // Two texts of 60 and 80 characters without optional fields add 90 + 60 + 80 = 230 to this
    // base; a backup of 70 adds 20 + 70 more.
    std::size_t size = 16384;
    for (auto const& target : journal.targets)
        size += kTargetFrame + target.target.size() + target.source.size() + text(target.backup)
            + text(target.displaced) + text(target.owner_source) + text(target.link_text) + text(target.stop_dir)
            + (target.placed_identity ? kIdentityFrame : 0) + (target.settled ? kTextFrame : 0);
    for (auto const& folder : journal.created_dirs)
        size += 8 + folder.size();
    return size;
}

}

Result<void> write_deploy_journal(FileLayer& files, fs::path const& path, DeployJournal const& journal)
{
    auto folder = path.parent_path();
    std::lock_guard lock(journal_folder_mutex());
    // Asked before make_dirs, so that a failed write takes back the folder only if this call made
    // it.
    bool made = !files.lstat(folder);
    auto written = make_dirs(files, folder);
    // Atomic, so a reader does not meet half a text; a stop midway leaves a temporary file, which
    // settling clears.
    if (written)
        written = write_file_atomic(files, path, json::write_pretty(journal, expected_text_size(journal)));
    if (!written) {
        if (made)
            (void)files.rmdir(folder);
        return fail("写入部署日志失败（{}）：{}", path.string(), written.error());
    }
    return {};
}

Result<std::optional<DeployJournal>> read_deploy_journal(fs::path const& path)
{
    auto text = read_file_if_exists(path);
    if (!text)
        return fail("读取部署日志失败（{}）：{}", path.string(), text.error());
    // No file is a plain answer and not an error. A journal that exists but cannot be parsed is an
    // error, so it is never taken for a run that left nothing to do.
    if (!*text)
        return std::nullopt;
    auto journal = json::read_text<DeployJournal>(**text);
    if (!journal)
        return fail("部署日志无法解析：{}（{}）", path.string(), journal.error());
    return std::optional<DeployJournal>(std::move(*journal));
}

Result<void> remove_deploy_journal(FileLayer& files, fs::path const& path)
{
    TRY(unlink_file(files, path));
    std::lock_guard lock(journal_folder_mutex());
    auto removed = files.rmdir(path.parent_path());
    (void)removed; // another game's journal may still be there
    return {};
}

Result<void> move_aside(FileLayer& files, fs::path const& target, fs::path const& aside)
{
    TRY(make_dirs(files, aside.parent_path()));
    // This can fail, for one when aside is on another device. A copy then stands in, and the
    // target is unlinked once that copy has succeeded, so a stop between the two leaves the file
    // twice and not lost.
    if (auto renamed = files.rename_no_replace(target, aside); renamed)
        return {};
    TRY(copy_file_new(files, target, aside, NewCopy::Durable));
    return unlink_file(files, target);
}

bool holds_placed_file(FileLayer& files, fs::path const& target, fs::path const& source)
{
    auto here = files.lstat(target);
    return here && holds_placed_file(files, *here, target, source);
}

bool holds_placed_file(FileLayer& files, FileInfo const& here, fs::path const& target, fs::path const& source)
{
    if (here.type != FileType::Regular)
        return false;
    auto library = files.stat(source);
    if (library && same_file(here, *library))
        return true;
    return same_bytes(files, target, source);
}

Result<void> undo_deployment(FileLayer& files, DeployJournal const& journal)
{
    // Backwards, so that steps building on earlier ones come off first; where two entries name one
    // target, the earlier state is restored last. The first failure stops the walk and
    // settle_deploy_journal then keeps the journal, so the next settle begins again at the last
    // entry.
    for (auto it = journal.targets.rbegin(); it != journal.targets.rend(); ++it) {
        if (auto undone = undo_target(files, *it, undo_aside(journal, *it)); !undone)
            return fail("撤销部署失败（{}）：{}", it->target, undone.error());
    }
    // After the targets, when the put-backs have emptied what they could. Files that were kept
    // there hold their folders open.
    if (!journal.backup_set.empty())
        TRY(prune_empty(files, journal.backup_set));
    if (journal.displaced_set)
        TRY(prune_empty(files, *journal.displaced_set));
    // Also backwards: with a and then a/b recorded, a/b goes first and a can be empty by its turn.
    // A folder that holds other files stays.
    for (auto it = journal.created_dirs.rbegin(); it != journal.created_dirs.rend(); ++it) {
        auto removed = files.rmdir(*it);
        if (!removed && removed.error() != std::errc::directory_not_empty && !is_missing(removed.error()))
            return fail("撤销部署失败（{}）：{}", *it, os_error_text(removed.error()));
    }
    return {};
}

Result<void> settle_deploy_journal(storage::StorageContext const& given, std::string_view game_id)
{
    auto path = TRY(deploy_journal_path(given, game_id));
    // A journal that cannot be read stops the settle here, before a target is touched, and stays
    // for a later try.
    auto journal = TRY(read_deploy_journal(path));
    // The run's targets are reached below the roots it recorded, never through a link.
    RootedFiles files(*given.files, journal ? journal->roots : std::vector<std::string>());
    auto context = given;
    context.files = &files;
    // An uninstall is never undone: what it decided is carried out.
    if (journal && journal->kind == kUninstallJournalKind) {
        bool wrote_records = false;
        TRY(finish_uninstall(context, *journal, path, nullptr, &wrote_records));
        if (wrote_records)
            keep_settled_run(path, game_id, {SettledRun::Kind::DisableFinished, journal->mod_key});
        (void)files.unlink(temp_path_for(path));
        return {};
    }
    if (!journal) {
        // What a journal write cut off, or a clean-up refused, left behind.
        (void)files.unlink(temp_path_for(path));
        std::lock_guard lock(journal_folder_mutex());
        (void)files.rmdir(path.parent_path());
        return {};
    }
    bool committed = false;
    // The journal alone does not say whether the run finished. Its outcome stands where the run
    // commits: in the pak assignments when it carries pak values, else in the database under its
    // operation.
    if (journal->pak_values) {
        auto map = TRY(read_pak_assignments(context));
        std::vector<std::string> recorded;
        if (auto it = map.find(pak_assignment_key(journal->game_id, journal->file_name)); it != map.end())
            recorded = it->second;
        // A missing assignment reads as an empty list, so a run that was to clear the values
        // counts as committed once the key is gone. The lists must match in order too.
        committed = recorded == *journal->pak_values;
    } else {
        auto db = TRY(storage::open_sidecar_db(journal->mods_dir));
        committed = TRY(storage::deploy_committed(*db, journal->game_id, journal->operation));
    }
    if (committed) {
        logger()->info("deploy journal finished: game_id={}, mod={}, operation={}", log::outside(journal->game_id),
            log::outside(journal->mod_key), journal->operation);
    } else {
        logger()->warn("deploy journal undone: game_id={}, mod={}, operation={}, targets={}",
            log::outside(journal->game_id), log::outside(journal->mod_key), journal->operation,
            journal->targets.size());
        // The undo comes before the journal's removal: a failure or stop here leaves the journal,
        // and the next settle repeats the undo. With the journal gone first, half-placed files
        // would have no record of what they replaced.
        TRY(undo_deployment(files, *journal));
    }
    (void)files.unlink(temp_path_for(path));
    TRY(remove_deploy_journal(files, path));
    // Kept after the removal, so a run is reported as undone once its journal cannot bring the
    // undo back. A committed run leaves no message.
    if (!committed)
        keep_settled_run(path, game_id, {SettledRun::Kind::EnableUndone, journal->mod_key});
    return {};
}

std::string settled_run_text(SettledRun const& run)
{
    switch (run.kind) {
    case SettledRun::Kind::DisableFinished:
        return fmt::format("上次未完成的停用已补完：{}，文件已还原，记录已更新。", run.mod_key);
    case SettledRun::Kind::EnableUndone:
        return fmt::format("上次中断的启用已撤销：{}，游戏文件已恢复原样。", run.mod_key);
    }
    return {};
}

std::vector<SettledRun> take_settled_runs(storage::StorageContext const& context, std::string_view game_id)
{
    auto path = deploy_journal_path(context, game_id);
    if (!path)
        return {};
    return take_settled_runs_at(*path);
}

std::vector<std::string> settle_deploy_journals(
    storage::StorageContext const& context, std::vector<std::string>* settled_texts)
{
    std::vector<std::string> failures;
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return failures;
    // The lock entry steps of the settles before this one (a mods-folder
    // swap's) may have settled some journals already: said with the others.
    auto say_settled = [&] {
        // Taken even when the caller wants no texts, so they do not turn up in a later call's
        // report.
        auto texts = take_settled_run_texts_in(*root / kDeployJournalFolder);
        if (settled_texts)
            settled_texts->insert(settled_texts->end(), texts.begin(), texts.end());
    };
    auto names = context.files->read_dir(*root / kDeployJournalFolder);
    if (!names) {
        say_settled();
        return failures;
    }
    // A set, since g.json and g.json.tmp both give g and one settle handles the two. A temporary
    // file alone still counts: settle_deploy_journal finds no journal and clears it away.
    std::set<std::string> games;
    for (auto const& name : *names) {
        // A journal, or the temporary file of one whose write was cut off.
        for (std::string_view suffix : {".json", ".json.tmp"}) {
            if (name.ends_with(suffix) && name.size() > suffix.size())
                games.insert(name.substr(0, name.size() - suffix.size()));
        }
    }
    for (auto const& game_id : games) {
        // Each game is settled under its own write lock. A failure is noted and the loop goes on,
        // so one journal that cannot be settled does not hold up the other games.
        auto settled = storage::with_game_write_lock(
            game_id, "settle_deploy_journal", [&] { return settle_deploy_journal(context, game_id); });
        if (!settled) {
            logger()->error("deploy journal left open: game_id={}, error={}", log::outside(game_id),
                log::outside(settled.error()));
            failures.push_back(settled.error());
        }
    }
    // Last, so that the runs settled in the loop are told too.
    say_settled();
    return failures;
}

}
