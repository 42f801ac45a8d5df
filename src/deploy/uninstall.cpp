#include "deploy/uninstall.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/crypto/digest.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "deploy/backups.h"
#include "deploy/claims.h"
#include "deploy/deploy_paths.h"
#include "deploy/enable.h"
#include "deploy/pak_route.h"
#include "deploy/placement.h"
#include "deploy/rooted_files.h"
#include "deploy/file_steps.h"
#include "import/install_targets.h"
#include "platform/thread_budget.h"
#include "storage/import_rules_store.h"
#include "storage/path_compare.h"
#include "storage/sidecar_index.h"
#include "storage/sidecar_store.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

bool within(fs::path const& path, fs::path const& root)
{
    return !root.empty() && storage::path_within(normal(path), normal(root)) && !storage::same_path(path, root);
}

// A path in the forms `within` compares, made once for all the folders it is tested against.
struct ComparedPath {
    explicit ComparedPath(fs::path const& path)
        : normal_form(storage::normalized_path(normal(path)))
        , plain_form(storage::normalized_path(path))
    {
    }

    fs::path normal_form;
    fs::path plain_form;
};

// A folder that every target is tested against: `within(path, folder)` with
// the folder's forms made once, not again for each target.
class ComparedFolder {
public:
    explicit ComparedFolder(fs::path folder)
        : m_folder(std::move(folder))
        , m_normal_form(storage::normalized_path(normal(m_folder)))
        , m_plain_form(storage::normalized_path(m_folder))
    {
    }

    fs::path const& path() const { return m_folder; }
    bool holds(ComparedPath const& path) const
    {
        return !m_folder.empty() && storage::normal_path_within(path.normal_form, m_normal_form)
            && path.plain_form != m_plain_form;
    }

private:
    fs::path m_folder;
    fs::path m_normal_form;
    fs::path m_plain_form;
};

std::string new_operation_id()
{
    static std::atomic<std::uint64_t> counter {0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("u{}-{}-{}", unix_now_secs(), ticks, ++counter);
}

// A path text from a record climbs nowhere: no empty text, no "." or ".."
// alone, no ".." component under either separator.
bool is_plain_path_text(std::string_view text)
{
    if (text.empty() || text == "." || text == "..")
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The paths a record names, checked before anything is touched.
class RecordPaths {
public:
    RecordPaths(FileLayer& files, AllowedTargets allowed, fs::path backups_root)
        : m_files(files)
        , m_allowed(std::move(allowed))
        , m_backups_root(std::move(backups_root))
    {
    }

    Result<fs::path> target(std::string_view text) const { return target_through(m_files, text); }

    // The same through another thread's layer.
    Result<fs::path> target_through(FileLayer& files, std::string_view text) const
    {
        auto trimmed = trim_text(text);
        if (!is_plain_path_text(trimmed) || !is_absolute_path_text(trimmed, kNativeFlavour))
            return fail("模组记录中的部署路径无效，已停止卸载，未删除任何文件：{}", text);
        fs::path path = normal(fs::path(trimmed));
        // The look first, so that the check needs none of its own; a failed
        // look still leaves the check's answer to come first.
        auto here = files.lstat(path);
        std::optional<bool> is_link;
        if (here)
            is_link = here->type == FileType::Symlink;
        else if (is_missing(here.error()))
            is_link = false;
        TRY(m_allowed.check(path, is_link));
        if (!here && !is_missing(here.error()))
            return failed_at(path, here.error());
        if (here) {
            bool folder = here->type == FileType::Directory;
            if (here->type == FileType::Symlink) {
                auto followed = files.stat(path);
                folder = followed && followed->type == FileType::Directory;
            }
            if (folder)
                return fail("部署目标不是文件，已阻止覆盖：{}", path.string());
        }
        return path;
    }

    Result<fs::path> folder(std::string_view text) const
    {
        auto trimmed = trim_text(text);
        if (!is_plain_path_text(trimmed) || !is_absolute_path_text(trimmed, kNativeFlavour))
            return fail("模组记录中的部署路径无效，已停止卸载，未删除任何文件：{}", text);
        fs::path path = normal(fs::path(trimmed));
        TRY(m_allowed.check(path));
        return path;
    }

    // A backup lies in the game's backup tree and is a file (or, for a
    // replaced folder, a folder); a missing one leaves its target alone.
    Result<std::optional<fs::path>> backup(std::string_view text, bool folder) const
    {
        auto trimmed = trim_text(text);
        if (!is_plain_path_text(trimmed) || !is_absolute_path_text(trimmed, kNativeFlavour)
            || !within(fs::path(trimmed), m_backups_root))
            return fail("模组记录中的备份路径无效，已停止卸载，未删除任何文件：{}", text);
        fs::path path = normal(fs::path(trimmed));
        auto here = TRY(look(m_files, path));
        if (!here)
            return std::optional<fs::path>();
        bool fits = folder ? here->type == FileType::Directory
                           : here->type == FileType::Regular || here->type == FileType::Symlink;
        if (!fits)
            return fail("模组记录中的备份路径无效，已停止卸载，未删除任何文件：{}", text);
        return std::optional<fs::path>(path);
    }

private:
    FileLayer& m_files;
    AllowedTargets m_allowed;
    fs::path m_backups_root;
};

struct Planner {
    FileLayer& files;
    model::GameView const& game;
    fs::path const& mods_dir;
    storage::SidecarMap& records;
    RecordPaths const& paths;
    OwnerIndex const& owners;
    std::optional<fs::path> install_dir;
    std::optional<ComparedFolder> install_folder;
    std::vector<std::string> not_restored;

    // Where the file a lower enabled mod had linked at the target can be
    // found again, when the entry names that mod and its deployment still
    // claims the target.
    std::optional<std::string> lower_link_source(model::SidecarInstalledFile const& entry, std::string const& target)
    {
        if (!entry.previous_deployment_owner_key || !entry.previous_deployment_source_path)
            return std::nullopt;
        auto it = records.find(*entry.previous_deployment_owner_key);
        if (it == records.end() || !it->second.enabled.value_or(false))
            return std::nullopt;
        auto const& claims = owners.claims(target);
        auto live = std::ranges::find_if(claims, [&](Claim const& c) { return c.key == it->first && c.live; });
        if (live == claims.end())
            return std::nullopt;
        auto const* claim = &it->second.installed_files.at(live->entry);
        auto regular = [&](fs::path const& path) {
            auto info = files.stat(path);
            return info && info->type == FileType::Regular;
        };
        fs::path source(*entry.previous_deployment_source_path);
        if (!regular(source)) {
            auto library = linked_owner_source_path(mods_dir, it->first, *claim);
            if (!library || !regular(*library))
                return std::nullopt;
            source = *library;
        }
        if (!storage::path_within(normal(source), normal(mods_dir)))
            return std::nullopt;
        return source.string();
    }

    // What the target becomes when the entry's claim is the one taken out.
    Result<void> decide(JournalTarget& step, model::SidecarInstalledFile const& entry, std::string const& target,
        ComparedPath const& compared, std::optional<ComparedFolder> const& mod_root)
    {
        step.backup.reset();
        step.owner_source.reset();
        step.stop_dir.reset();
        if (entry.backup_path) {
            auto backup = TRY(paths.backup(*entry.backup_path, false));
            if (backup) {
                step.kind = TargetKind::Replaced;
                step.backup = backup->string();
                return {};
            }
            // Nothing to put back: the target goes as a new file would, and the others still come back.
            logger()->warn("备份文件不存在，目标按新文件移除：{}（备份 {}）", log::outside(target),
                log::outside(*entry.backup_path));
            if (std::ranges::find(not_restored, target) == not_restored.end())
                not_restored.push_back(target);
        }
        if (auto source = lower_link_source(entry, target)) {
            step.kind = TargetKind::OwnerLink;
            step.owner_source = *source;
            return {};
        }
        step.kind = TargetKind::New;
        if (mod_root && mod_root->holds(compared))
            step.stop_dir = mod_root->path().string();
        else if (install_folder && install_folder->holds(compared))
            step.stop_dir = install_folder->path().string();
        return {};
    }
};

std::string sample(std::vector<std::string> const& texts)
{
    std::vector<std::string> first(texts.begin(), texts.begin() + std::min<std::size_t>(texts.size(), 8));
    return fmt::format("{}", first);
}

}

std::string missing_backup_text(std::string_view target)
{
    return fmt::format("备份文件不存在，该文件未还原：{}", target);
}

Result<void> check_records_readable(SQLite::Database& db, storage::KeptSidecar* kept)
{
    // With the records index, only the rows written since the last check
    // are read again; the check itself never waits for another writer.
    auto unreadable = TRY(storage::try_ensure_sidecar_index(db)) ? TRY(storage::unread_unreadable_sidecar_keys(db, kept))
                                                                 : TRY(storage::unreadable_sidecar_keys(db));
    if (unreadable.empty())
        return {};
    return fail("模组记录无法读取（{}），为保护游戏文件已停止部署操作。", fmt::join(unreadable, "、"));
}

Result<storage::SidecarMap> records_around(
    SQLite::Database& db, std::string const& key, std::vector<std::string> const& targets, bool irregular)
{
    TRY(storage::ensure_sidecar_index(db));
    auto keys = TRY(storage::keys_claiming(db, targets));
    keys.insert(key);
    if (irregular)
        keys.merge(TRY(storage::keys_with_irregular_claims(db)));
    return storage::select_sidecars(db, keys);
}

Result<std::vector<fs::path>> referenced_backups_in(SQLite::Database& db)
{
    if (TRY(storage::sidecar_index_present(db)))
        return storage::indexed_backups(db);
    return referenced_backups(TRY(storage::select_all_sidecars(db)));
}

Result<storage::SidecarDb> open_records_for_deployment(storage::StorageContext const& context,
    std::string_view game_id, fs::path const& mods_dir, storage::KeptSidecar* kept)
{
    TRY(settle_deploy_journal(context, game_id));
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
    TRY(check_records_readable(*db, kept));
    return db;
}

namespace {

// Entries of older records name their target only by its path in the
// install folder; they take part in the stacks like every other.
void name_targets_by_path(std::optional<fs::path> const& install_dir, storage::SidecarMap& map)
{
    if (!install_dir)
        return;
    for (auto& [other, other_record] : map) {
        for (auto& entry : other_record.installed_files) {
            if (entry.target_path || is_blank(entry.original_path))
                continue;
            auto text = trim_text(entry.original_path);
            if (is_absolute_path_text(text, kNativeFlavour))
                entry.target_path = normal(fs::path(text)).string();
            else if (auto relative = normalize_rel_path(text); is_plain_path_text(relative))
                entry.target_path = (*install_dir / relative).string();
        }
    }
}

// Only the records that share a target with this one take part: the mod's
// own, those claiming one of its targets, and those whose claims the index
// cannot tell by their texts (older entries among them). Without the mod's
// own record, none. The own record is read once: `own` when the readability
// check already read it.
Result<storage::SidecarMap> records_sharing_targets(SQLite::Database& db, std::string const& key,
    std::optional<fs::path> const& install_dir, std::optional<model::SidecarModMetadata> own)
{
    TRY(storage::ensure_sidecar_index(db));
    storage::SidecarMap records;
    if (own)
        records.emplace(key, std::move(*own));
    else
        records = TRY(storage::select_sidecars(db, {key}));
    if (!records.contains(key))
        return storage::SidecarMap {};
    // The index holds the targets the record names; those it names only by
    // their path in the install folder are asked for one by one.
    auto& entries = records.at(key).installed_files;
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].target_path)
            unnamed.push_back(i);
    }
    name_targets_by_path(install_dir, records);
    std::vector<std::string> named_here;
    for (auto i : unnamed) {
        if (entries[i].target_path)
            named_here.push_back(*entries[i].target_path);
    }
    auto keys = TRY(storage::keys_sharing_targets_with(db, key));
    keys.merge(TRY(storage::keys_claiming(db, named_here)));
    keys.merge(TRY(storage::keys_with_irregular_claims(db)));
    keys.erase(key);
    auto others = TRY(storage::select_sidecars(db, keys));
    name_targets_by_path(install_dir, others);
    records.merge(others);
    return records;
}

// The targets of the other enabled records.
std::vector<std::string> protected_targets_of(storage::SidecarMap const& records, std::string const& key)
{
    std::vector<std::string> protected_targets;
    for (auto const& [other, other_record] : records) {
        if (other == key || !other_record.enabled.value_or(false))
            continue;
        for (auto const& entry : other_record.installed_files) {
            if (entry.target_path)
                protected_targets.push_back(*entry.target_path);
        }
    }
    return protected_targets;
}

// Where a file changed since its enable is moved aside to: a place of its
// own in the run's displaced set.
struct AsidePlaces {
    fs::path set;
    std::optional<ComparedFolder> install_folder;
    BackupPlaces places;

    // The name the target's place is claimed by: its path in the install folder, else its own text.
    std::string planned_for(std::string const& target, ComparedPath const& compared) const
    {
        if (install_folder && install_folder->holds(compared))
            return normal(fs::path(target)).lexically_relative(install_folder->path()).generic_string();
        return target;
    }

    std::string claim(std::string const& planned) { return (set / places.claim(planned)).string(); }
};

// Replaced folders and files of older records, deeper ones first, as steps
// of the journal; the folders put back, relative to the install folder.
Result<std::set<std::string>> plan_replaced_roots(DeployJournal& journal, model::SidecarModMetadata const& record,
    fs::path const& install_dir, RecordPaths& paths, fs::path const& displaced_set)
{
    std::set<std::string> restored_roots;
    auto roots = record.replaced_roots;
    std::ranges::stable_sort(roots, [](auto const& a, auto const& b) {
        if (a.root_path.size() != b.root_path.size())
            return a.root_path.size() > b.root_path.size();
        return a.root_path > b.root_path;
    });
    for (auto const& root : roots) {
        if (root.absolute)
            continue;
        auto relative = normalize_rel_path(root.root_path);
        if (!is_plain_path_text(relative) || is_absolute_path_text(relative, kNativeFlavour))
            return fail("模组记录中的部署路径无效，已停止卸载，未删除任何文件：{}", root.root_path);
        auto target = TRY(paths.folder((install_dir / relative).string()));
        restored_roots.insert(relative);
        auto backup = TRY(paths.backup(root.backup_path, root.is_directory));
        if (!backup) {
            logger()->warn("被替换的目录没有备份，目标保留原样：{}", log::outside(target.string()));
            continue;
        }
        JournalTarget step;
        step.kind = TargetKind::Root;
        step.target = target.string();
        step.backup = backup->string();
        // A containing folder moves aside after its deeper ones were put
        // back: each gets a place of its own.
        step.displaced = (displaced_set / fmt::format("root-{}", journal.targets.size()) / target.filename()).string();
        journal.targets.push_back(std::move(step));
    }
    return restored_roots;
}

// Entries that leave a record, by key and position in its list as read.
using LeavingEntries = std::map<std::string, std::set<std::size_t>>;

// The target an entry names: its own text, or its path in the install folder.
std::optional<std::string> entry_target(model::SidecarInstalledFile const& entry, std::optional<fs::path> const& install_dir)
{
    if (entry.target_path)
        return entry.target_path;
    if (install_dir)
        return (*install_dir / entry.original_path).string();
    return std::nullopt;
}

// What the plan asks of an entry's target and library file, asked ahead:
// the target check's failure, if any, and the library file, if there.
struct EntryLook {
    std::optional<std::string> refused;
    std::optional<std::string> source;
    std::optional<ComparedPath> compared;
    std::string aside;
};

// Fewer entries than this for each thread are looked at on one.
constexpr std::size_t kEntriesPerThread = 256;
// The entries looked at ahead at a time, so that a mod of many holds the
// looks of a few thousand at most.
constexpr std::size_t kLookWindow = 2'048;

// The looks of the entries from `first` on (a window of them), on several
// threads, each through a layer of its own: they only read, so the plan that
// takes them in the entries' order answers as it would have looked itself
// (an entry it passes over was looked at for nothing). None where there
// are too few entries for more than one thread.
class LookAhead {
public:
    LookAhead(RootedFiles& files, RecordPaths const& paths, OwnerSources const& sources, AsidePlaces const& aside,
        std::vector<model::SidecarInstalledFile> const& entries, std::optional<fs::path> const& install_dir)
        : m_files(files)
        , m_paths(paths)
        , m_sources(sources)
        , m_aside(aside)
        , m_entries(entries)
        , m_install_dir(install_dir)
    {
    }

    EntryLook* at(std::size_t index)
    {
        if (index < m_first || index >= m_first + m_looks.size()) {
            if (!look_from(index))
                return nullptr;
        }
        return &m_looks[index - m_first];
    }

private:
    bool look_from(std::size_t first)
    {
        auto const count = std::min(kLookWindow, m_entries.size() - first);
        auto const threads = std::min({count / kEntriesPerThread, platform::usable_cores(), std::size_t {8}});
        m_looks.clear();
        m_first = first;
        if (threads < 2)
            return false;
        m_looks.resize(count);
        SyncBatch unused;
        auto looked = place_on_threads(
            m_files, unused, count, threads, [&] { return m_files.sibling(); },
            [&](std::size_t offset, FileLayer& layer, SyncBatch&) -> Result<void> {
                auto const& entry = m_entries[first + offset];
                auto target = entry_target(entry, m_install_dir);
                if (!target)
                    return {};
                auto& look = m_looks[offset];
                if (auto checked = m_paths.target_through(layer, *target); !checked)
                    look.refused = std::move(checked).error();
                if (auto library = m_sources.of(entry))
                    look.source = library->string();
                look.compared.emplace(fs::path(*target));
                look.aside = m_aside.planned_for(*target, *look.compared);
                return {};
            });
        if (!looked)
            m_looks.clear();
        return looked.has_value();
    }

    RootedFiles& m_files;
    RecordPaths const& m_paths;
    OwnerSources const& m_sources;
    AsidePlaces const& m_aside;
    std::vector<model::SidecarInstalledFile> const& m_entries;
    std::optional<fs::path> const& m_install_dir;
    std::size_t m_first = 0;
    std::vector<EntryLook> m_looks;
};

// A step for each target where the mod's claim is on top of its stack; the
// entries below a restored folder leave with it, and the targets where
// another claim stands above are deferred.
Result<std::vector<std::string>> plan_own_targets(RootedFiles& files, DeployJournal& journal, LeavingEntries& leaving,
    Planner& planner, AsidePlaces& aside_for, model::GameView const& game, fs::path const& mods_dir,
    std::string const& file_name, std::string const& key, model::SidecarModMetadata& record,
    std::set<std::string> const& restored_roots, std::optional<ComparedFolder> const& mod_root)
{
    auto const& install_dir = planner.install_dir;
    std::vector<std::string> deferred;
    OwnerSources sources(mods_dir, key);
    LookAhead looks(files, planner.paths, sources, aside_for, record.installed_files, install_dir);
    // A step for each entry at most: grown by doubling, a mod of many files would hold its steps twice over.
    journal.targets.reserve(journal.targets.size() + record.installed_files.size());
    for (std::size_t i = 0; i < record.installed_files.size(); ++i) {
        auto const& entry = record.installed_files[i];
        if (entry.target_relative_path && !restored_roots.empty()) {
            auto relative = normalize_rel_path(*entry.target_relative_path);
            bool under_root = std::ranges::any_of(restored_roots, [&](auto const& root) {
                return relative == root || (relative.size() > root.size() && relative.starts_with(root) && relative[root.size()] == '/');
            });
            if (under_root) {
                leaving[key].insert(i);
                continue;
            }
        }
        auto target = entry_target(entry, install_dir);
        if (!target)
            continue;
        // Only the claim on top of the stack stands at the target; any other
        // of the mod's claims waits, deferred, for the ones above it to leave.
        auto top = planner.owners.top_live_claim(*target);
        if (!top || top->key != key || top->entry != i) {
            logger()->debug("mod uninstall target deferred: game_id={}, file_name={}, target={}, top_enabled_owner={}",
                log::outside(game.id), log::outside(file_name), log::outside(*target),
                log::outside(top ? top->key : std::string("None")));
            deferred.push_back(*target);
            continue;
        }
        leaving[key].insert(i);
        auto* look = looks.at(i);
        if (look && look->refused)
            return fail_text(std::move(*look->refused));
        if (!look)
            TRY(planner.paths.target(*target));
        JournalTarget step;
        step.target = std::move(*target);
        step.placed_identity = entry.placed_identity;
        if (look && look->source)
            step.source = std::move(*look->source);
        else if (!look) {
            if (auto library = sources.of(entry))
                step.source = library->string();
        }
        auto const compared = look ? std::move(*look->compared) : ComparedPath(fs::path(step.target));
        TRY(planner.decide(step, entry, step.target, compared, mod_root));
        step.displaced = aside_for.claim(look ? std::move(look->aside) : aside_for.planned_for(step.target, compared));
        journal.targets.push_back(std::move(step));
        // The entry leaves the record, and no step reads it again (only the
        // claims on its own target lead to it): its texts go now, so that a
        // mod of many files does not hold them beside its steps.
        record.installed_files[i] = {};
    }
    return deferred;
}

// Each freed target goes down its stack: the waiting claims under the one
// taken out leave highest first, the mod's own older ones among them, until
// a live deployment keeps the target.
Result<void> walk_down_stacks(DeployJournal& journal, std::size_t first_file_step, LeavingEntries& leaving,
    Planner& planner, model::GameView const& game, std::string const& key)
{
    for (auto i = first_file_step; i < journal.targets.size(); ++i) {
        auto& step = journal.targets[i];
        for (auto const& claim : planner.owners.claims(step.target)) {
            if (auto it = leaving.find(claim.key); it != leaving.end() && it->second.contains(claim.entry))
                continue;
            if (claim.key != key && claim.live)
                break;
            auto& gone = leaving[claim.key];
            gone.insert(claim.entry);
            auto const& entries = planner.records.at(claim.key).installed_files;
            // The lower claim's own start state is what the target goes back to.
            TRY(planner.decide(step, entries.at(claim.entry), step.target, ComparedPath(fs::path(step.target)),
                std::nullopt));
            if (claim.key != key)
                logger()->info("mod deferred restore: game_id={}, file_name={}, target={}, remaining_files={}",
                    log::outside(game.id), log::outside(claim.key), log::outside(step.target),
                    entries.size() - gone.size());
        }
    }
    return {};
}

// The leaving entries taken out of their records; a record left without
// entries gives up its folders (to `prune`, when it is not the mod's own,
// whose folders are there already). The other records changed go to `touched`.
void drop_leaving_entries(storage::SidecarMap& records, LeavingEntries& leaving, std::string const& key,
    std::set<std::string>& prune, std::set<std::string>& touched)
{
    leaving[key];
    for (auto const& [owner, entries] : leaving) {
        auto& changed = records.at(owner);
        std::vector<model::SidecarInstalledFile> staying;
        for (std::size_t i = 0; i < changed.installed_files.size(); ++i) {
            if (!entries.contains(i))
                staying.push_back(std::move(changed.installed_files[i]));
        }
        changed.installed_files = std::move(staying);
        if (changed.installed_files.empty()) {
            if (owner != key)
                prune.insert(changed.created_dirs.begin(), changed.created_dirs.end());
            changed.replaced_roots.clear();
            changed.created_dirs.clear();
        }
        if (owner != key)
            touched.insert(owner);
    }
}

// Every record with a target below a folder to prune, read in beside the others.
Result<void> read_folder_holders(SQLite::Database& db, std::set<std::string> const& prune,
    storage::SidecarMap& records, std::optional<fs::path> const& install_dir)
{
    for (auto const& folder : prune) {
        std::set<std::string> holders = TRY(storage::keys_claiming_below(db, normal(fs::path(folder)).string()));
        std::erase_if(holders, [&](std::string const& holder) { return records.contains(holder); });
        auto more = TRY(storage::select_sidecars(db, holders));
        name_targets_by_path(install_dir, more);
        records.merge(more);
    }
    return {};
}

// A folder an enable made that still holds another mod's files goes with that
// mod: its record takes the folder over.
void hand_over_held_folders(storage::SidecarMap& records, std::set<std::string> const& prune, std::string const& key,
    std::set<std::string>& touched)
{
    for (auto const& folder : prune) {
        for (auto& [owner, other_record] : records) {
            auto const& entries = other_record.installed_files;
            bool holds = std::ranges::any_of(entries, [&](model::SidecarInstalledFile const& entry) {
                return entry.target_path && within(fs::path(*entry.target_path), fs::path(folder));
            });
            if (!holds)
                continue;
            auto& dirs = other_record.created_dirs;
            if (std::ranges::find(dirs, folder) == dirs.end()) {
                dirs.insert(std::ranges::upper_bound(dirs, folder), folder);
                if (owner != key)
                    touched.insert(owner);
            }
            break;
        }
    }
}

// The folders to prune and the records as they become, written into the
// journal; the keys of the records left without entries.
std::vector<std::string> note_outcome(DeployJournal& journal, RecordPaths& paths, std::set<std::string> const& prune,
    storage::SidecarMap const& records, std::string const& key, std::set<std::string> const& touched)
{
    for (auto const& folder : prune) {
        auto checked = paths.folder(folder);
        if (!checked) {
            logger()->warn("created folder left alone: folder={}, error={}", log::outside(folder),
                log::outside(checked.error()));
            continue;
        }
        journal.created_dirs.push_back(checked->string());
    }
    auto const& record = records.at(key);
    journal.records[key] = record;
    std::vector<std::string> released;
    if (record.installed_files.empty())
        released.push_back(key);
    for (auto const& other : touched) {
        journal.records[other] = records.at(other);
        if (records.at(other).installed_files.empty())
            released.push_back(other);
    }
    std::ranges::sort(released);
    released.erase(std::unique(released.begin(), released.end()), released.end());
    journal.released = released;
    return released;
}

}

Result<std::vector<std::string>> uninstall_mod_files(storage::StorageContext const& context,
    model::GameView const& game, fs::path const& mods_dir, std::string const& file_name,
    std::set<std::string> const* batch_keys, UninstallNotes* notes)
{
    // Below the game's roots (set once they are known) no link is followed.
    RootedFiles files(*context.files);
    auto rooted = context;
    rooted.files = &files;
    auto started = std::chrono::steady_clock::now();
    if (!is_one_path_component(file_name))
        return fail("目标模组不存在：{}", file_name);
    auto key = storage::mod_key_for(file_name);
    storage::KeptSidecar own {key, std::nullopt};
    auto db = TRY(open_records_for_deployment(context, game.id, mods_dir, &own));
    if (TRY(uninstall_pak_route(context, game, mods_dir, file_name)))
        return std::vector<std::string> {};

    std::optional<fs::path> install_dir;
    if (game.install_dir && !is_blank(*game.install_dir))
        install_dir = normal(fs::path(trim_text(*game.install_dir)));
    auto records = TRY(records_sharing_targets(*db, key, install_dir, std::move(own.record)));
    if (!records.contains(key))
        return std::vector<std::string> {};
    // The record as the map holds it (its entries leave it in place below): a mod of many files is held once.
    auto& record = records.at(key);
    auto tracked_before = record.installed_files.size();
    bool was_enabled = record.enabled.value_or(false);

    auto protected_targets = protected_targets_of(records, key);
    logger()->info("mod uninstall conflict guard: game_id={}, file_name={}, batch_mode={}, batch_size={}, "
                   "protected_targets={}, protected_sample={}",
        log::outside(game.id), log::outside(file_name), batch_keys != nullptr, batch_keys ? batch_keys->size() : 0,
        protected_targets.size(), log::outside(sample(protected_targets)));
    logger()->info("mod disable start: game_id={}, file_name={}, was_enabled={}, installed_files_before={}, "
                   "replaced_roots={}, created_dirs={}",
        log::outside(game.id), log::outside(file_name), was_enabled, record.installed_files.size(),
        record.replaced_roots.size(), record.created_dirs.size());

    auto rules = TRY(storage::get_import_rules(context, game.id));
    auto allowed = TRY(allowed_targets(context, game, mods_dir, rules, record));
    files.set_roots(allowed.root_texts());
    auto backups_root = TRY(storage::resolve_storage_root(context)) / kModReplacementsFolder / TRY(validate_file_name(game.id));
    RecordPaths paths(files, allowed, backups_root);
    std::optional<ComparedFolder> mod_root;
    {
        auto explicit_root = TRY(import::resolve_install_target_dir(game, record));
        if (auto own = TRY(import::mod_install_target_root(record, explicit_root)))
            mod_root.emplace(normal(fs::path(*own)));
    }
    std::optional<ComparedFolder> install_folder;
    if (install_dir)
        install_folder.emplace(*install_dir);

    DeployJournal journal;
    journal.kind = std::string(kUninstallJournalKind);
    journal.operation = new_operation_id();
    journal.game_id = game.id;
    journal.mods_dir = mods_dir.string();
    journal.mod_key = key;
    journal.file_name = file_name;
    auto displaced_set = TRY(displaced_dir(context, game.id)) / journal.operation;
    journal.displaced_set = displaced_set.string();
    AsidePlaces aside_for {displaced_set, install_folder, {}};

    std::set<std::string> restored_roots;
    if (was_enabled && install_dir)
        restored_roots = TRY(plan_replaced_roots(journal, record, *install_dir, paths, displaced_set));

    OwnerIndex owners(game, records);
    Planner planner {files, game, mods_dir, records, paths, owners, install_dir, install_folder, {}};
    LeavingEntries leaving;
    std::vector<std::string> deferred;
    std::size_t first_file_step = journal.targets.size();
    if (was_enabled)
        deferred = TRY(plan_own_targets(files, journal, leaving, planner, aside_for, game, mods_dir, file_name, key,
            record, restored_roots, mod_root));

    std::set<std::string> prune(record.created_dirs.begin(), record.created_dirs.end());
    records[key].enabled = false;
    TRY(walk_down_stacks(journal, first_file_step, leaving, planner, game, key));

    std::set<std::string> touched;
    drop_leaving_entries(records, leaving, key, prune, touched);
    TRY(read_folder_holders(*db, prune, records, install_dir));
    db.reset();
    hand_over_held_folders(records, prune, key, touched);
    auto const& kept = record.installed_files;
    auto released = note_outcome(journal, paths, prune, records, key, touched);

    auto journal_path = TRY(deploy_journal_path(context, game.id));
    journal.roots = files.roots();
    TRY(write_deploy_journal(files, journal_path, journal));
    std::size_t moved = 0;
    TRY(finish_uninstall(rooted, journal, journal_path, &moved));
    if (notes) {
        for (auto const& target : planner.not_restored)
            notes->not_restored.push_back(missing_backup_text(target));
        if (moved > 0)
            notes->moved_aside.push_back(fmt::format("已将 {} 个被改动的文件移到 {}", moved, displaced_set.string()));
    }

    auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    logger()->info("mod disable timing: game_id={}, file_name={}, tracked_files_before={}, tracked_files_after={}, "
                   "handled_targets={}, conflict_skipped={}, conflict_skipped_sample={}, was_enabled={}, total_ms={}",
        log::outside(game.id), log::outside(file_name), tracked_before, kept.size(),
        journal.targets.size(), deferred.size(), log::outside(sample(deferred)), was_enabled, total.count());
    return released;
}

}
