#include "deploy/uninstall.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_tree.h"
#include "base/log.h"
#include "deploy/backups.h"
#include "deploy/deploy_journal.h"
#include "deploy/placement.h"
#include "deploy/file_steps.h"
#include "deploy/rooted_files.h"
#include "platform/thread_budget.h"
#include "storage/sidecar_index.h"
#include "storage/sidecar_store.h"

// A disable's journal carried out: each target settled, the folders the enable made removed when empty, the records
// written, and the backups no record names any more released. Every step may have run before.

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

Result<void> unlink_file(FileLayer& files, fs::path const& path)
{
    auto removed = files.unlink(path);
    if (!removed && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

bool within(fs::path const& path, fs::path const& root)
{
    return !root.empty() && storage::path_within(normal(path), normal(root)) && !storage::same_path(path, root);
}

// Whether what stands at the target is still the file the uninstalled mod
// placed there (the step carries that entry's identity and library file).
// A look that fails is an error, never "not ours": that would move the
// mod's own link aside.
Result<bool> is_ours(FileLayer& files, JournalTarget const& step, FileInfo const& here)
{
    fs::path target(step.target);
    if (step.placed_identity) {
        // What the look just found there is what is judged.
        bool const placed = is_placed_file(here, *step.placed_identity);
        // A copy edited in place with its size and time put back still has its
        // inode: only its bytes tell it from the mod's.
        if (placed && step.placed_identity->size)
            return !step.source.empty() && holds_placed_file(files, here, target, step.source);
        if (placed)
            return true;
    }
    // A lower mod's backup of this mod's copy put back, or a link made
    // again: the mod's own bytes, which its library still holds.
    if (step.source.empty())
        return false;
    if (here.type == FileType::Symlink) {
        auto points = files.read_link(target);
        return points && normal(*points) == normal(fs::path(step.source));
    }
    return holds_placed_file(files, here, target, step.source);
}

// Whether the target already holds what the step leaves there.
bool is_done(FileLayer& files, JournalTarget const& step)
{
    switch (step.kind) {
    case TargetKind::Replaced:
        return step.backup && holds_placed_file(files, step.target, *step.backup);
    case TargetKind::OwnerLink:
        return step.owner_source && holds_placed_file(files, step.target, *step.owner_source);
    default:
        return false;
    }
}

// A backup's files and folders, each file synced; its links and special files are left out.
Result<void> copy_tree(FileLayer& files, fs::path const& from, fs::path const& to)
{
    TreeCopyPolicy const policy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
        .copy_file = [](FileLayer& layer, fs::path const& source, fs::path const& target) -> Result<void> {
            TRY(copy_file_new(layer, source, target, NewCopy::Durable));
            return {};
        },
    };
    return copy_folder_tree(files, from, to, policy);
}

bool same_tree(FileLayer& files, fs::path const& a, fs::path const& b)
{
    auto x = files.lstat(a);
    auto y = files.lstat(b);
    if (!x || !y || x->type != y->type)
        return false;
    if (x->type == FileType::Regular)
        return holds_placed_file(files, a, b);
    if (x->type != FileType::Directory)
        return true;
    auto first = files.read_dir(a);
    auto second = files.read_dir(b);
    if (!first || !second)
        return false;
    std::ranges::sort(*first);
    std::ranges::sort(*second);
    if (*first != *second)
        return false;
    return std::ranges::all_of(*first, [&](auto const& name) { return same_tree(files, a / name, b / name); });
}

fs::path restore_temp(fs::path const& target)
{
    auto temp = target;
    temp += ".korvel-restore";
    return temp;
}

Result<void> remove_temp_tree(FileLayer& files, fs::path const& path)
{
    auto info = TRY(look(files, path));
    if (!info)
        return {};
    if (info->type == FileType::Directory)
        return remove_tree(files, path);
    return unlink_file(files, path);
}

// Puts a backup (file or folder) at the target: copied in under a temporary
// name beside it and renamed into place, never written into what is there.
Result<void> restore_into(FileLayer& files, fs::path const& backup, fs::path const& target, SyncBatch& sync)
{
    TRY(make_dirs(files, target.parent_path()));
    auto temp = restore_temp(target);
    TRY(remove_temp_tree(files, temp));
    TRY(copy_tree(files, backup, temp));
    if (auto renamed = files.rename_no_replace(temp, target); !renamed) {
        (void)remove_temp_tree(files, temp);
        return failed(renamed.error());
    }
    sync.note(files, target.parent_path());
    return {};
}

// Puts a backed-up file back by renaming it into place: no byte is copied,
// so a full disk cannot stop it halfway, and the original comes back as the
// very file it was when its backup was a link to it. Only a backup on another
// file system is copied in.
Result<void> restore_file(FileLayer& files, fs::path const& backup, fs::path const& target, SyncBatch& sync)
{
    if (!TRY(look(files, backup)))
        return {};
    TRY(make_dirs(files, target.parent_path()));
    auto renamed = files.rename_no_replace(backup, target);
    if (renamed) {
        sync.note(files, target.parent_path());
        sync.note(files, backup.parent_path());
        return {};
    }
    if (renamed.error() != std::errc::cross_device_link)
        return failed(renamed.error());
    return restore_into(files, backup, target, sync);
}

Result<void> move_foreign_aside(FileLayer& files, JournalTarget const& step)
{
    if (!step.displaced)
        return fail("部署目标已不是模组放置的文件，且没有可移入的目录：{}", step.target);
    TRY(move_aside(files, step.target, *step.displaced));
    logger()->warn("部署目标已不是模组放置的文件，已移到 {}：{}", log::outside(*step.displaced), log::outside(step.target));
    return {};
}

Result<void> remove_if_empty(FileLayer& files, fs::path const& folder)
{
    auto info = TRY(look(files, folder));
    if (!info || info->type != FileType::Directory)
        return {};
    auto names = files.read_dir(folder);
    if (!names)
        return failed(names.error());
    if (!names->empty())
        return {};
    auto removed = files.rmdir(folder);
    if (!removed && removed.error() != std::errc::directory_not_empty && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

// The temporary names a run cut short may have left beside a target: a
// backup's copy being restored, and a lower mod's file being placed.
struct TempsBeside {
    bool restore = true;
    bool placement = true;
};

// Which targets have a temporary name of theirs beside them: each folder of
// the targets listed once, when its first target is settled, instead of a
// look for both names at every target. What an earlier run left is in the
// folder before this run lists it; a temporary name this run makes is
// renamed into place or removed by the step that made it, before the run
// goes on.
class LeftTemps {
public:
    explicit LeftTemps(std::vector<JournalTarget> const& targets)
        : m_targets(targets)
        , m_found(targets.size())
    {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (auto folder = folder_of(targets[i].target))
                m_by_folder[*folder].push_back(i);
            else
                m_found[i] = {true, {}};
        }
    }

    // Safe to call from several threads, each with its own layer: a folder is listed once.
    Result<TempsBeside> beside(FileLayer& files, std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        if (!m_found[index].listed)
            TRY(list(files, *folder_of(m_targets[index].target)));
        return m_found[index].temps;
    }

private:
    struct Found {
        bool listed = false;
        TempsBeside temps;
    };

    // The folder part of an absolute target text with a name after it; none
    // for any other text, whose temporary names are looked for one by one.
    static std::optional<std::string_view> folder_of(std::string_view target)
    {
        auto slash = target.rfind('/');
        if (slash == std::string_view::npos || slash + 1 == target.size() || !target.starts_with('/'))
            return std::nullopt;
        return target.substr(0, slash == 0 ? 1 : slash);
    }

    Result<void> list(FileLayer& files, std::string_view folder)
    {
        auto const& indices = m_by_folder.at(folder);
        std::unordered_set<std::string> names;
        if (auto listed = files.read_dir(fs::path(folder)); listed)
            names.insert(std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
        else if (!is_missing(listed.error()))
            return failed(listed.error());
        for (auto i : indices) {
            fs::path target(m_targets[i].target);
            m_found[i].listed = true;
            m_found[i].temps.restore = names.contains(restore_temp(target).filename().native());
            m_found[i].temps.placement = names.contains(placement_temp_path(target).filename().native());
        }
        return {};
    }

    std::vector<JournalTarget> const& m_targets;
    std::vector<Found> m_found;
    std::unordered_map<std::string_view, std::vector<std::size_t>> m_by_folder;
    std::mutex m_mutex;
};

// One target of the journal to its end state; every step may have run before.
Result<void> settle_target(FileLayer& files, JournalTarget const& step, LeftTemps& left, std::size_t index,
    SyncBatch& sync, std::atomic<std::size_t>& moved_aside)
{
    fs::path target(step.target);
    auto temps = TRY(left.beside(files, index));
    if (temps.restore)
        TRY(remove_temp_tree(files, restore_temp(target)));
    if (temps.placement)
        TRY(unlink_file(files, placement_temp_path(target)));
    auto here = TRY(look(files, target));
    if (step.kind == TargetKind::Root) {
        if (here && step.backup && same_tree(files, target, *step.backup))
            return {};
        if (here) {
            TRY(move_foreign_aside(files, step));
            ++moved_aside;
        }
        return restore_into(files, *step.backup, target, sync);
    }
    if (here) {
        if (TRY(is_ours(files, step, *here))) {
            // A file or a link, as the look found it: no folder is unlinked.
            if (here->type == FileType::Directory)
                TRY(clear_deploy_target(files, target));
            else
                TRY(unlink_file(files, target));
        } else if (is_done(files, step)) {
            return {};
        } else if (step.kind == TargetKind::Replaced && step.backup && !TRY(look(files, *step.backup))) {
            // The backup was renamed back into place before a cut-off: what stands there is the original.
            return {};
        } else {
            TRY(move_foreign_aside(files, step));
            ++moved_aside;
        }
    }
    switch (step.kind) {
    case TargetKind::Replaced:
        return restore_file(files, *step.backup, target, sync);
    case TargetKind::OwnerLink: {
        TRY(make_dirs(files, target.parent_path()));
        auto placed = TRY(install_file_linked(files, *step.owner_source, target, sync));
        logger()->info("restored lower linked deployment: target={}, source={}, mode={}", log::outside(step.target),
            log::outside(*step.owner_source), placed.mode == DeploymentMode::HardLink ? "hard_link" : "copy");
        return {};
    }
    case TargetKind::New:
        // The folders it leaves empty go only when the enable made them: the
        // journal's created folders, removed once every target is settled.
        return {};
    default:
        return {};
    }
}

// A run cut short writes down which targets it has settled (their originals
// back), once what it did is on the disk: the retry leaves them as they are
// then, so a file the game or the user wrote there since is neither moved
// aside nor restored over. Without room for the note the retry settles every
// target again, which moves such a file aside and loses nothing.
void keep_settled_targets(FileLayer& files, DeployJournal const& journal, fs::path const& journal_path,
    SyncBatch& sync, std::vector<char> const& done)
{
    bool news = false;
    for (std::size_t i = 0; i < done.size(); ++i)
        news = news || (done[i] && !journal.targets[i].settled.value_or(false));
    if (!news)
        return;
    auto noted = [&]() -> Result<void> {
        TRY(sync.flush(files));
        auto progress = journal;
        for (std::size_t i = 0; i < done.size(); ++i) {
            if (done[i])
                progress.targets[i].settled = true;
        }
        return write_deploy_journal(files, journal_path, progress);
    }();
    if (!noted)
        logger()->warn("mod uninstall progress not written, the retry settles every target again: game_id={}, "
                       "mod={}, error={}",
            log::outside(journal.game_id), log::outside(journal.mod_key), log::outside(noted.error()));
}

// Fewer targets than this for each thread settle on one: a thread costs more
// than that many looks and unlinks.
constexpr std::size_t kTargetsPerThread = 256;

// Every target of the journal settled, in its order; `done` says which are.
// A run of targets that only leave (files the mod placed where nothing stood)
// touches nothing outside its own targets, so such a run settles on several
// threads when the layer can make one for each (a rooted one), each thread
// taking neighbouring targets, that is, mostly a folder of its own. Once one
// fails no thread starts another; the failure answered is the lowest that
// failed, and every target settled by then, before it or after, is among
// `done`.
Result<void> settle_targets(FileLayer& files, DeployJournal const& journal, LeftTemps& temps, SyncBatch& sync,
    std::atomic<std::size_t>& moved, std::vector<char>& done)
{
    auto const& targets = journal.targets;
    auto settle = [&](std::size_t index, FileLayer& layer, SyncBatch& batch) -> Result<void> {
        auto const& step = targets[index];
        if (!step.settled.value_or(false)) {
            if (auto settled = settle_target(layer, step, temps, index, batch, moved); !settled)
                return fail("卸载模组文件失败（{}）：{}", step.target, settled.error());
        }
        done[index] = 1;
        return {};
    };
    auto* rooted = dynamic_cast<RootedFiles*>(&files);
    std::size_t index = 0;
    while (index < targets.size()) {
        auto end = index;
        while (end < targets.size() && targets[end].kind == TargetKind::New)
            ++end;
        auto const threads = std::min({(end - index) / kTargetsPerThread, platform::usable_cores(), std::size_t {8}});
        if (rooted == nullptr || threads < 2) {
            for (auto const last = std::max(end, index + 1); index < last; ++index)
                TRY(settle(index, files, sync));
            continue;
        }
        TRY(place_on_threads(
            files, sync, end - index, threads, [&] { return rooted->sibling(); },
            [&](std::size_t offset, FileLayer& layer, SyncBatch& batch) { return settle(index + offset, layer, batch); }));
        index = end;
    }
    return {};
}

}

Result<void> remove_empty_dirs_upward(FileLayer& files, fs::path const& start, fs::path const& stop)
{
    for (auto current = normal(start); within(current, stop); current = current.parent_path()) {
        auto info = files.lstat(current);
        if (!info || info->type != FileType::Directory)
            return {};
        auto names = files.read_dir(current);
        if (!names)
            return failed(names.error());
        if (!names->empty())
            return {};
        if (auto removed = files.rmdir(current); !removed) {
            if (removed.error() == std::errc::directory_not_empty || is_missing(removed.error()))
                return {};
            return failed(removed.error());
        }
        if (current == current.parent_path())
            return {};
    }
    return {};
}

Result<void> finish_uninstall(storage::StorageContext const& context, DeployJournal const& journal,
    fs::path const& journal_path, std::size_t* moved_aside, bool* wrote_records)
{
    if (wrote_records)
        *wrote_records = false;
    std::atomic<std::size_t> moved {0};
    auto& files = *context.files;
    {
        auto db = TRY(storage::open_sidecar_db(journal.mods_dir));
        if (!TRY(storage::deploy_committed(*db, journal.game_id, journal.operation))) {
            SyncBatch sync;
            LeftTemps temps(journal.targets);
            std::vector<char> done(journal.targets.size(), 0);
            if (auto settled = settle_targets(files, journal, temps, sync, moved, done); !settled) {
                keep_settled_targets(files, journal, journal_path, sync, done);
                return settled;
            }
            TRY(sync.flush(files));
            auto folders = journal.created_dirs;
            std::ranges::sort(folders, [](auto const& a, auto const& b) { return a.size() > b.size(); });
            for (auto const& folder : folders) {
                if (auto removed = remove_if_empty(files, folder); !removed)
                    return fail("删除空目录失败（{}）：{}", folder, removed.error());
            }
            auto written = [&]() -> Result<void> {
                auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
                for (auto const& [key, record] : journal.records)
                    TRY(storage::upsert_sidecar(*db, key, record));
                TRY(storage::record_deploy_commit(*db, journal.game_id, journal.operation));
                return transaction.commit();
            }();
            if (!written) {
                // Every file is back; the journal stays, and the next holder
                // of the game's lock (the next start at the latest) writes the
                // records once there is room.
                logger()->warn("mod uninstall records not written, the files are back: game_id={}, mod={}, error={}",
                    log::outside(journal.game_id), log::outside(journal.mod_key), log::outside(written.error()));
                keep_settled_targets(files, journal, journal_path, sync, done);
                if (written.error().find("database or disk is full") != std::string::npos)
                    return fail_text("文件已全部还原，记录将在空间释放后更新。");
                return written;
            }
            if (wrote_records)
                *wrote_records = true;
        }
        // Backups go only once no committed record names them.
        auto referenced = TRY(referenced_backups_in(*db));
        for (auto const& key : journal.released) {
            if (auto cleared = clear_mod_replacements(context, journal.game_id, key, referenced); !cleared)
                logger()->warn("mod backup cleanup failed: game_id={}, file_name={}, error={}",
                    log::outside(journal.game_id), log::outside(key), log::outside(cleared.error()));
        }
    }
    if (moved_aside)
        *moved_aside = moved.load();
    if (journal.displaced_set)
        (void)files.rmdir(*journal.displaced_set);
    if (auto removed = remove_deploy_journal(files, journal_path); !removed)
        logger()->warn("deploy journal left behind: path={}, error={}", log::outside(journal_path.string()),
            log::outside(removed.error()));
    return {};
}

}
