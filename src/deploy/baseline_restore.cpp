/*
 * Puts a game's rule folders back to their recorded baseline as one journaled change. Checked
 * rules go to plan_swap, which names a trash and a fresh sibling for each target, and the journal
 * is written before the first rename. Then apply_swap or apply_swap_around_mounts changes the
 * folders; a sync and a second journal write with `committed` set mark the point after which
 * nothing is undone. A failure before that point is undone from the journal, and after it the
 * leftovers are removed. settle_restore_journal makes the same choice for a journal found on disk.
 */
#include "deploy/pure_baseline.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "deploy/baseline_parts.h"
#include "deploy/environment.h"
#include "deploy/file_steps.h"
#include "deploy/rooted_files.h"
#include "deploy/uninstall.h"
#include "games/import_rules.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

// One folder swap of a restore. The trash and the fresh copy are siblings of
// the target, so each swap is a rename inside one folder.
struct RestoreSwap {
    // Full paths in text form, so a journal read back later can be worked through without the
    // rules or the manifest.
    std::string target;
    std::string trash;
    std::string fresh;
    // Something stood at the target when the restore began.
    bool had_current = false;
    // Parents of the target the restore makes, outermost first.
    std::vector<std::string> made_dirs;
    // Mount points inside the target. They cannot move with it, so the
    // target stays and everything else in it moves into the trash instead.
    std::vector<std::string> mounts;
    // Everything but the mount points is in the trash.
    bool moved_aside = false;

    bool operator==(RestoreSwap const&) const = default;
};

struct RestoreJournal {
    // Used for log lines; undoing and finishing go by the paths in `swaps`.
    std::string game_id;
    // Every swap is done and synced: what is left is removing the trash.
    bool committed = false;
    // In the order the swaps are applied; undo_restore walks it from the back.
    std::vector<RestoreSwap> swaps;

    bool operator==(RestoreJournal const&) const = default;
};

json::RecordCodec<RestoreSwap> const& json_codec(json::Tag<RestoreSwap>)
{
    using S = RestoreSwap;
    // These keys are the format on disk. Renaming one would keep a journal left by an interrupted
    // run from being read as it was meant.
    static json::RecordCodec<S> const codec {"RestoreSwap", json::all_fields_default, {
                                                                                          json::field("target", &S::target),
                                                                                          json::field("trash", &S::trash),
                                                                                          json::field("fresh", &S::fresh),
                                                                                          json::field("hadCurrent", &S::had_current),
                                                                                          json::field("madeDirs", &S::made_dirs),
                                                                                          json::field("mounts", &S::mounts),
                                                                                          json::field("movedAside", &S::moved_aside),
                                                                                      }};
    return codec;
}

json::RecordCodec<RestoreJournal> const& json_codec(json::Tag<RestoreJournal>)
{
    using J = RestoreJournal;
    static json::RecordCodec<J> const codec {"RestoreJournal", json::all_fields_default, {
                                                                                             json::field("gameId", &J::game_id),
                                                                                             json::field("committed", &J::committed),
                                                                                             json::field("swaps", &J::swaps),
                                                                                         }};
    return codec;
}

// Together with the seconds it keeps the trash and fresh names of two restores in one process
// apart, even within the same second.
std::atomic<std::uint64_t> g_restore_counter {0};

Result<void> write_journal(FileLayer& files, fs::path const& path, RestoreJournal const& journal)
{
    // Written atomically because a later settle fails on a journal it cannot parse, so a
    // half-written one must not appear at `path`.
    auto written = write_file_atomic(files, path, json::write_pretty(journal));
    if (!written)
        return fail("写入纯净基线恢复日志失败（{}）：{}", path.string(), written.error());
    return {};
}

Result<std::optional<RestoreJournal>> read_journal(fs::path const& path)
{
    auto text = read_file_if_exists(path);
    if (!text)
        return fail("读取纯净基线恢复日志失败（{}）：{}", path.string(), text.error());
    if (!*text)
        return std::nullopt;
    // Text that does not parse is an error, not the same as no journal: folders may stand half
    // swapped, and going on would lose the record of how to put them back.
    auto journal = json::read_text<RestoreJournal>(**text);
    if (!journal)
        return fail("纯净基线恢复日志无法解析：{}（{}）", path.string(), journal.error());
    return std::optional<RestoreJournal>(std::move(*journal));
}

bool is_mount(RestoreSwap const& swap, fs::path const& path)
{
    // Compared as text. It matches because list_tree and the walks below build their paths alike,
    // from the target joined with entry names.
    return std::ranges::find(swap.mounts, path.string()) != swap.mounts.end();
}

// A folder on the way from the target to one of its mount points.
bool holds_mount(RestoreSwap const& swap, fs::path const& path)
{
    // The added slash keeps /g/data from matching a mount at /g/data2/m. A mount point does not
    // match itself either, so callers test is_mount first.
    auto prefix = path.string() + "/";
    return std::ranges::any_of(swap.mounts, [&](std::string const& mount) { return mount.starts_with(prefix); });
}

// What a folder tree holds, by the names a user knows it by.
struct TreeListing {
    // Shown names, starting with the rule's relative path, for the report. `mounts` has real paths
    // instead, because the swap compares against them.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // Entries of another file system (mount points), by their path.
    std::vector<std::string> mounts;
};

// Lists the tree below `folder` (shown as `shown`); nothing of another file
// system is entered.
Result<void> list_tree(FileLayer& files, fs::path const& folder, std::uint64_t device, std::string const& shown,
    TreeListing& into)
{
    auto names = files.read_dir(folder);
    if (!names)
        return failed(names.error());
    // Directory order is not fixed; sorting gives the mount points a steady order in the journal
    // and the report.
    std::ranges::sort(*names);
    for (auto const& name : *names) {
        auto path = folder / name;
        auto info = files.lstat(path);
        if (!info)
            return failed(info.error());
        auto named = shown + "/" + name;
        // The device is tested before the type, so a mounted folder is neither entered nor counted
        // among the folders to remove. `device` stays that of the top folder all the way down:
        // below a target on device 5, an entry on device 9 is a mount point.
        if (info->device != device) {
            into.mounts.push_back(path.string());
        } else if (info->type == FileType::Directory) {
            into.folders.push_back(named);
            TRY(list_tree(files, path, device, named, into));
        } else {
            // Links and special files are counted here too, since lstat does not follow: a link to
            // a folder is one file, and what it points to is not listed.
            into.files.push_back(named);
        }
    }
    return {};
}

// What the restore of one rule did.
struct RuleReport {
    std::string rule;
    TreeListing removed;
    TreeListing restored;
};

// Moves the entries of `from` into `to`, but for the mount points and the
// folders on their way, which stay (their other entries move).
Result<void> move_around_mounts(FileLayer& files, fs::path const& from, fs::path const& to, RestoreSwap const& swap)
{
    auto names = files.read_dir(from);
    if (!names)
        return failed(names.error());
    // With a mount at /g/s/m/disk, /g/s/a moves to a in the trash. The folder m stays, an m is
    // made in the trash, and m/b moves into it, while m/disk is left alone.
    for (auto const& name : *names) {
        auto source = from / name;
        if (is_mount(swap, source))
            continue;
        if (holds_mount(swap, source)) {
            if (auto made = files.mkdir(to / name, 0777); !made && made.error() != std::errc::file_exists)
                return failed(made.error());
            TRY(move_around_mounts(files, source, to / name, swap));
            continue;
        }
        // Fails when the name is already taken in the trash, so nothing moved there earlier is
        // overwritten.
        if (auto moved = files.rename_no_replace(source, to / name); !moved)
            return failed(moved.error());
    }
    return {};
}

// Moves the entries of `from` into the target's tree `to`, merging into the
// folders on the way to a mount point; nothing is put on a mount point.
Result<void> merge_around_mounts(FileLayer& files, fs::path const& from, fs::path const& to, RestoreSwap const& swap)
{
    auto names = files.read_dir(from);
    if (!names)
        return failed(names.error());
    // Runs in both directions: the fresh copy into the target, and on an undo the trash back into
    // it. The mount tests therefore look at the target's path, not at the source's.
    for (auto const& name : *names) {
        auto source = from / name;
        auto target = to / name;
        if (is_mount(swap, target)) {
            logger()->warn("pure baseline kept a mount point: path={}", log::outside(target.string()));
            continue;
        }
        if (holds_mount(swap, target)) {
            // The folder on the way to a mount point cannot be replaced, so a source folder is
            // merged into it. Something else of that name stays behind in `from`.
            if (auto info = TRY(look(files, source)); info && info->type == FileType::Directory)
                TRY(merge_around_mounts(files, source, target, swap));
            continue;
        }
        if (auto moved = files.rename_no_replace(source, target); !moved)
            return failed(moved.error());
    }
    return {};
}

// Removes everything below `folder` but the mount points and their way.
Result<void> clear_around_mounts(FileLayer& files, fs::path const& folder, RestoreSwap const& swap)
{
    auto names = files.read_dir(folder);
    if (!names)
        return failed(names.error());
    for (auto const& name : *names) {
        auto path = folder / name;
        if (is_mount(swap, path))
            continue;
        // A folder on the way is emptied but left standing, because it still holds the mount
        // point; its neighbours go as whole trees.
        if (holds_mount(swap, path))
            TRY(clear_around_mounts(files, path, swap));
        else
            TRY(remove_tree(files, path));
    }
    return {};
}

// Puts one folder back as the restore found it. Safe to run again.
Result<void> undo_swap(FileLayer& files, RestoreSwap const& swap)
{
    fs::path target(swap.target);
    if (!swap.mounts.empty()) {
        // Until everything is moved aside no new entry is in the target.
        if (swap.moved_aside)
            TRY(clear_around_mounts(files, target, swap));
        if (TRY(look(files, swap.trash)))
            TRY(merge_around_mounts(files, swap.trash, target, swap));
        TRY(remove_if_there(files, swap.trash));
        TRY(remove_if_there(files, swap.fresh));
        return {};
    }
    TRY(remove_if_there(files, swap.fresh));
    // Trash there means the old folder was moved away, so what stands at the target came from the
    // restore and must go before the rename back. No trash, though something stood there at the
    // start, means the old folder is still or again in its place, and it is left alone.
    if (TRY(look(files, swap.trash))) {
        TRY(remove_if_there(files, target));
        if (auto back = files.rename_no_replace(swap.trash, target); !back)
            return failed(back.error());
    } else if (!swap.had_current) {
        TRY(remove_if_there(files, target));
    }
    // Innermost first, since rmdir takes only an empty folder: /g/a/b before /g/a. The result is
    // dropped, so a parent that was not made or has since gained other entries does not fail the
    // undo.
    for (auto it = swap.made_dirs.rbegin(); it != swap.made_dirs.rend(); ++it)
        (void)files.rmdir(*it);
    return {};
}

Result<void> undo_restore(FileLayer& files, RestoreJournal const& journal)
{
    // Last swap first, opposite to the order they were made in. The first failure stops the walk,
    // and the callers then leave the journal in place.
    for (auto it = journal.swaps.rbegin(); it != journal.swaps.rend(); ++it)
        TRY(undo_swap(files, *it));
    return {};
}

// What is left once every swap committed is trash beside the new folders.
// A piece that does not go keeps the journal, so the next holder of the lock
// tries again, but holds none of the game's operations up. Answers whether
// everything went.
bool finish_restore(FileLayer& files, RestoreJournal const& journal)
{
    bool all = true;
    for (auto const& swap : journal.swaps) {
        // The trash holds the old contents. The fresh folder is gone after a plain swap, but a
        // merge around mount points leaves its shell behind, so both are tried.
        for (auto const& left : {swap.trash, swap.fresh}) {
            if (auto removed = remove_if_there(files, left); !removed) {
                logger()->warn("pure baseline trash left: path={}, error={}", log::outside(left),
                    log::outside(removed.error()));
                all = false;
            }
        }
    }
    return all;
}

// The folders above `target` that do not exist yet, outermost first.
Result<std::vector<std::string>> missing_parents(FileLayer& files, fs::path const& target)
{
    // The walk goes upwards and stops at the first folder that exists. For /g/a/b/save with only
    // /g there, it answers /g/a and then /g/a/b.
    std::vector<std::string> missing;
    for (auto current = normal(target).parent_path(); !current.empty(); current = current.parent_path()) {
        if (TRY(look(files, current)))
            break;
        missing.insert(missing.begin(), current.string());
        // A file system root is its own parent, so the loop would not end there by itself.
        if (current == current.parent_path())
            break;
    }
    return missing;
}

struct CheckedRule {
    model::PureBaselineRule rule;
    fs::path target;
    // The snapshot to copy in; none when the folder is made empty or stays absent.
    std::optional<fs::path> cache;
    // Set when the snapshot's source did not exist as the baseline was recorded: the restore moves
    // away what is there now and puts nothing in its place.
    bool stays_absent = false;
};

// Everything a restore needs, checked before anything changes.
Result<std::vector<CheckedRule>> check_restore_rules(storage::StorageContext const& context,
    model::GameView const& game, model::PureBaselineManifest const& manifest, fs::path const& root,
    fs::path const& baseline)
{
    auto& files = *context.files;
    std::vector<CheckedRule> checked;
    for (auto const& entry : manifest.rules) {
        // The manifest's entry is made into a rule again and checked against the game's present
        // folders, which may differ from those at the time of the snapshot.
        auto where = TRY(check_rule_folder(context, game, root, {entry.id, entry.relative_path, entry.mode}));
        CheckedRule rule {std::move(where.rule), std::move(where.folder), std::nullopt, false};
        if (rule.rule.mode == "snapshot") {
            if (!entry.source_existed) {
                rule.stays_absent = true;
            } else {
                // A missing and an empty name both end as an empty text. It must be refused,
                // because joining it would name the baseline folder itself, which exists, and the
                // whole baseline would be copied in.
                auto name = entry.snapshot_dir ? normalize_rel_path(*entry.snapshot_dir) : std::string();
                if (name.empty())
                    return fail("纯净基线缺少缓存目录：{}", rule.rule.relative_path);
                auto cache = baseline / fs::path(name);
                auto info = TRY(look(files, cache));
                if (!info || info->type != FileType::Directory)
                    return fail("纯净基线缓存不存在：{}", cache.string());
                rule.cache = cache;
            }
        } else if (rule.rule.mode != "empty") {
            return fail("纯净基线规则方式无效：{}", rule.rule.mode);
        }
        checked.push_back(std::move(rule));
    }
    return checked;
}

// A target that holds mount points: its other entries go to the trash (the
// journal then says so), and the snapshot's entries come in around them.
Result<void> apply_swap_around_mounts(FileLayer& files, CheckedRule const& rule, RestoreSwap& swap,
    std::function<Result<void>()> const& note)
{
    fs::path target(swap.target);
    // The copy comes first, so that a snapshot that cannot be copied fails while the target is
    // still untouched.
    if (rule.cache) {
        TRY(copy_tree_as_is(files, *rule.cache, swap.fresh));
    }
    if (auto made = files.mkdir(swap.trash, 0777); !made)
        return failed(made.error());
    TRY(move_around_mounts(files, target, swap.trash, swap));
    // Set after the last entry has moved and journaled before the first new one comes in. Until
    // then the entries in the target are originals that an undo must not clear; afterwards they
    // may be new ones that it must.
    swap.moved_aside = true;
    TRY(note());
    if (rule.cache)
        TRY(merge_around_mounts(files, swap.fresh, target, swap));
    return {};
}

Result<void> apply_swap(FileLayer& files, CheckedRule const& rule, RestoreSwap const& swap)
{
    fs::path target(swap.target);
    // With nothing at the target no trash is made, and undo_swap then goes by had_current.
    if (TRY(look(files, target))) {
        if (auto moved = files.rename_no_replace(target, swap.trash); !moved)
            return failed(moved.error());
    }
    if (rule.stays_absent)
        return {};
    // These are the parents that plan_swap put in made_dirs. A folder that stays absent has
    // returned already, so none are made for it.
    TRY(make_dirs(files, target.parent_path()));
    if (!rule.cache) {
        if (auto made = files.mkdir(target, 0777); !made)
            return failed(made.error());
        return {};
    }
    // Copied beside the target and then renamed, so the target appears complete in one step and a
    // copy cut short is left under the fresh name.
    TRY(copy_tree_as_is(files, *rule.cache, swap.fresh));
    if (auto moved = files.rename_no_replace(swap.fresh, target); !moved)
        return failed(moved.error());
    return {};
}

Result<RestoreSwap> plan_swap(
    FileLayer& files, CheckedRule const& rule, std::string const& stamp, std::size_t index, RuleReport& report)
{
    auto target = normal(rule.target);
    auto name = file_name_str(target).value_or("folder");
    RestoreSwap swap;
    swap.target = target.string();
    // For /g/saves with stamp 1700000000-1 and index 1 this is
    // /g/.saves.korvel-trash-1700000000-1-1. The index keeps the swaps of one restore apart, as
    // they share the stamp.
    swap.trash = (target.parent_path() / fmt::format(".{}.korvel-trash-{}-{}", name, stamp, index)).string();
    swap.fresh = (target.parent_path() / fmt::format(".{}.korvel-new-{}-{}", name, stamp, index)).string();
    auto current = TRY(look(files, target));
    swap.had_current = current.has_value();
    report.rule = rule.rule.relative_path;
    if (current && current->type == FileType::Directory) {
        TRY(list_tree(files, target, current->device, report.rule, report.removed));
        swap.mounts = report.removed.mounts;
    } else if (current) {
        // Something other than a folder stands at the target; it is reported as one removed file
        // and has no mount points.
        report.removed.files.push_back(report.rule);
    }
    if (rule.cache) {
        // The snapshot is listed with its own device, since the storage root may lie on another
        // file system than the game.
        if (auto cache = TRY(look(files, *rule.cache)))
            TRY(list_tree(files, *rule.cache, cache->device, report.rule, report.restored));
    }
    // Recorded before anything is made, so an undo knows which parents to take away again. A
    // folder that stays absent needs none.
    if (!rule.stays_absent)
        swap.made_dirs = TRY(missing_parents(files, target));
    return swap;
}

// Answers what each rule's restore removed, restored and kept.
Result<std::vector<RuleReport>> swap_folders(FileLayer& files, fs::path const& journal_path, fs::path const& root,
    std::vector<CheckedRule> const& rules, std::string const& game_id)
{
    RestoreJournal journal;
    journal.game_id = game_id;
    auto stamp = fmt::format("{}-{}", unix_now_secs(), ++g_restore_counter);
    std::vector<RuleReport> reports(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i)
        journal.swaps.push_back(TRY(plan_swap(files, rules[i], stamp, i + 1, reports[i])));
    // Planning has only read so far, so a failure up to here leaves the folders as they were. From
    // here on, the paths an undo needs are on disk.
    TRY(write_journal(files, journal_path, journal));
    // Inside the lambda TRY returns to this function and not to its caller, so a failure at any
    // step below reaches the undo.
    auto swapped = [&]() -> Result<void> {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // A reference, because apply_swap_around_mounts sets moved_aside in it and then has
            // this same journal written.
            auto& swap = journal.swaps[i];
            if (swap.mounts.empty()) {
                TRY(apply_swap(files, rules[i], swap));
                continue;
            }
            for (auto const& mount : swap.mounts)
                logger()->warn("pure baseline kept a mount point: path={}", log::outside(mount));
            TRY(apply_swap_around_mounts(
                files, rules[i], swap, [&] { return write_journal(files, journal_path, journal); }));
        }
        // The new contents must be durable before the journal says committed; otherwise a crash
        // could leave that mark on disk without the data, with the trash next to be removed.
        TRY(sync_below(files, root));
        journal.committed = true;
        auto written = write_journal(files, journal_path, journal);
        if (!written) {
            // Renamed into place and only its folder's sync failed: it counts as written.
            auto on_disk = read_journal(journal_path);
            // A later settle would read this journal as committed and remove the trash, so undoing
            // the swaps now would contradict it.
            if (on_disk && *on_disk && (*on_disk)->committed)
                return {};
        }
        return written;
    }();
    if (!swapped) {
        // When the undo fails too, the journal stays for settle_restore_journal. The caller gets
        // the error that stopped the restore, and the undo's own error goes to the log.
        if (auto undone = undo_restore(files, journal); !undone) {
            logger()->error("pure baseline restore undo failed: game_id={}, error={}", log::outside(game_id),
                log::outside(undone.error()));
            return fail_text(swapped.error());
        }
        if (auto removed = files.unlink(journal_path); !removed)
            logger()->warn("pure baseline restore journal left: path={}", log::outside(journal_path.string()));
        return fail_text(swapped.error());
    }
    // Trash that does not go leaves the journal in place but does not fail the restore, whose
    // folders are already complete.
    if (finish_restore(files, journal))
        (void)files.unlink(journal_path);
    return reports;
}

constexpr std::size_t kPathsShown = 5;

// The first few paths, and how many more the log holds.
std::string first_paths(std::vector<std::string> const& paths)
{
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < kPathsShown; ++i)
        text += (i == 0 ? "" : "、") + paths[i];
    // The number is the total, not the remainder: seven paths show the first five and then the
    // number 7.
    if (paths.size() > kPathsShown)
        text += fmt::format(" 等 {} 项（完整列表见日志）", paths.size());
    return text;
}

std::string report_line(RuleReport const& report)
{
    auto const& removed = report.removed;
    auto const& restored = report.restored;
    auto line = fmt::format("{}：删除 {} 个文件、{} 个文件夹，还原 {} 个文件、{} 个文件夹", report.rule,
        removed.files.size(), removed.folders.size(), restored.files.size(), restored.folders.size());
    if (!removed.mounts.empty())
        line += fmt::format("，已保留另一个文件系统的挂载点，未删除其中的文件：{}", fmt::join(removed.mounts, "、"));
    line += "。";
    // Files and folders are joined in one sorted list, so that a folder comes before its own
    // contents; the counts above are taken from the separate lists.
    std::vector<std::string> gone = removed.files;
    gone.insert(gone.end(), removed.folders.begin(), removed.folders.end());
    std::ranges::sort(gone);
    if (!gone.empty())
        line += fmt::format("删除：{}。", first_paths(gone));
    std::vector<std::string> back = restored.files;
    back.insert(back.end(), restored.folders.begin(), restored.folders.end());
    std::ranges::sort(back);
    if (!back.empty())
        line += fmt::format("还原：{}。", first_paths(back));
    // The log gets the full lists, while the returned line shows at most kPathsShown of each.
    logger()->info("pure baseline rule restored: rule={}, removed={}, restored={}, kept_mounts={}",
        log::outside(report.rule), log::outside(fmt::format("{}", fmt::join(gone, ", "))),
        log::outside(fmt::format("{}", fmt::join(back, ", "))),
        log::outside(fmt::format("{}", fmt::join(removed.mounts, ", "))));
    return line;
}

}

Result<void> settle_restore_journal(FileLayer& files, fs::path const& path)
{
    // What a journal write cut off leaves; the journal itself is whole or absent.
    (void)files.unlink(temp_path_for(path));
    auto journal = TRY(read_journal(path));
    if (!journal)
        return {};
    // The flag alone decides the direction: forward by removing leftovers, or back by undoing the
    // swaps. The journal is deleted after that work has succeeded.
    if (journal->committed) {
        logger()->info("pure baseline restore finished: game_id={}", log::outside(journal->game_id));
        if (!finish_restore(files, *journal))
            return {};
    } else {
        logger()->warn("pure baseline restore undone: game_id={}, folders={}", log::outside(journal->game_id),
            journal->swaps.size());
        // Unlike leftover trash, a failed undo is returned as an error, because the game's folders
        // may still be half swapped.
        TRY(undo_restore(files, *journal));
    }
    if (auto removed = files.unlink(path); !removed && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

Result<model::MessageResult> restore_pure_baseline(
    storage::StorageContext const& context, model::GameView const& game)
{
    auto& files = *context.files;
    auto root = TRY(require_game_root_dir(files, game));
    auto names = TRY(baseline_names(context, game.id));
    // Comes before the manifest is looked for, so that the checks and the plan below see the state
    // it leaves.
    TRY(settle_pure_baseline(context, game.id));
    auto baseline = names.baseline();
    auto manifest_path = baseline / kBaselineManifestName;
    if (!files.stat(manifest_path))
        return fail_text("尚未建立纯净基线。请先在游戏配置中点击“建立纯净基线”。");
    auto text = TRY(read_file(manifest_path));
    auto manifest = model::read_pure_baseline_manifest(text);
    if (!manifest)
        return fail("纯净基线缓存损坏：{}", manifest.error());
    if (manifest->rules.empty())
        return fail_text("纯净基线没有可恢复的目录规则。");
    // Checked before the environment step and the swaps, so a refused rule or a missing snapshot
    // ends the call before either has begun.
    auto rules = TRY(check_restore_rules(context, game, *manifest, root, baseline));

    std::optional<std::string> environment;
    // Skipped when no mods folder is set or it does not exist. It runs before the swaps, so
    // plan_swap lists and moves what it leaves behind, and a failure here ends the call before a
    // rule folder is swapped.
    if (game.mods_dir && !is_blank(*game.mods_dir) && files.stat(fs::path(trim_text(*game.mods_dir))))
        environment = TRY(restore_game_environment(context, game)).message;
    // swap_folders gets this wrapper and not the plain layer, so the file calls it makes below the
    // baseline roots are checked for links on the way.
    RootedFiles rooted(files, baseline_roots(root, game));
    auto reports = TRY(swap_folders(rooted, names.journal(), root, rules, game.id));

    model::MessageResult answer;
    answer.message = fmt::format("已恢复纯净化：{} 个目录已强制还原。", manifest->rules.size());
    if (environment)
        answer.message += fmt::format(" {}", *environment);
    // One line for each rule, in the manifest's order, as reports and rules share their index.
    for (auto const& report : reports)
        answer.message.append(1, '\n').append(report_line(report));
    answer.path = root.string();
    return answer;
}

}
