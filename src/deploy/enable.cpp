#include "deploy/enable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/crypto/digest.h"
#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/normal_path_text.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "deploy/backups.h"
#include "deploy/claims.h"
#include "deploy/deploy_journal.h"
#include "deploy/deploy_paths.h"
#include "deploy/install_modes.h"
#include "deploy/pak_route.h"
#include "deploy/placement.h"
#include "platform/thread_budget.h"
#include "deploy/rooted_files.h"
#include "deploy/uninstall.h"
#include "deploy/file_steps.h"
#include "games/game_files.h"
#include "import/install_plan.h"
#include "import/install_targets.h"
#include "storage/import_rules_store.h"
#include "storage/path_compare.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_index.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

std::string backslashed(std::string text)
{
    for (auto& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

bool within(fs::path const& path, fs::path const& root)
{
    return !root.empty() && storage::path_within(normal(path), normal(root));
}

// The path with the links of its existing part resolved, so a folder linked
// into the store is seen where it really is.
fs::path resolved(fs::path const& path)
{
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    return error ? normal(path) : normal(real);
}

// Removes backups no record names any more, and the folders of their sets
// they leave empty; only inside the game's backups folder. A backup that
// stays behind is only space, and the next clean-up of its set takes it.
void release_backups(FileLayer& files, fs::path const& backups_root, std::vector<std::string> const& backups)
{
    for (auto const& text : backups) {
        fs::path const backup = normal(fs::path(text));
        if (!within(backup, backups_root) || normal(backup) == normal(backups_root))
            continue;
        if (auto removed = files.unlink(backup); !removed && removed.error() != std::errc::no_such_file_or_directory) {
            logger()->warn("superseded backup left behind: path={}, error={}", log::outside(text),
                log::outside(os_error_text(removed.error())));
            continue;
        }
        for (auto folder = backup.parent_path(); within(folder, backups_root) && folder != normal(backups_root);
             folder = folder.parent_path()) {
            if (!files.rmdir(folder))
                break;
        }
    }
}

std::string new_operation_id()
{
    static std::atomic<std::uint64_t> counter {0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("{}-{}-{}", unix_now_secs(), ticks, ++counter);
}

// The folders from the outermost missing one down to `folder`; none when it exists.
Result<std::vector<fs::path>> missing_folders(FileLayer& files, fs::path const& folder)
{
    std::vector<fs::path> missing;
    for (auto current = normal(folder); !current.empty(); current = current.parent_path()) {
        auto info = files.lstat(current);
        if (info) {
            if (info->type != FileType::Directory)
                return failed(std::make_error_code(std::errc::not_a_directory));
            break;
        }
        if (!is_missing(info.error()))
            return failed(info.error());
        missing.insert(missing.begin(), current);
        if (current == current.parent_path())
            break;
    }
    return missing;
}

// A planned file as the run places it, beside its journal target (which
// holds its source, its target and what stands there): only what the
// journal does not say already, so a mod of many files holds each text once.
struct PlannedFile {
    // The source below the mod folder, "/"-separated.
    std::string relative;
    std::string planned_text; // relative to the install folder, or absolute
    std::optional<std::string> owner_key;
    // Cleared when the file to back up had gone by the time of its backup.
    bool backed_up = true;
};

// Enough of a run to undo it: once its journal is on the disk every failure
// goes through here.
class Run {
public:
    // The journal as written; it outlives the run.
    Run(FileLayer& files, fs::path journal_path, DeployJournal& journal)
        : m_files(files)
        , m_path(std::move(journal_path))
        , m_journal(journal)
    {
    }

    // Once every file is placed the journal's targets leave memory: a mod of
    // many files would hold them beside its record's entries, and the
    // record's text, while the record is written. An undo after this reads
    // them back from the journal on the disk, as a recovery at start does.
    void release_targets()
    {
        m_journal.targets = std::vector<JournalTarget>();
        m_targets_on_disk = true;
    }

    Failure abandon(std::string text)
    {
        if (auto undone = undo(); !undone) {
            logger()->error("mod enable undo failed: game_id={}, mod={}, error={}", log::outside(m_journal.game_id),
                log::outside(m_journal.mod_key), log::outside(undone.error()));
            return fail_text(std::move(text));
        }
        if (auto removed = remove_deploy_journal(m_files, m_path); !removed)
            logger()->warn("deploy journal left behind: path={}, error={}", log::outside(m_path.string()),
                log::outside(removed.error()));
        return fail_text(std::move(text));
    }

private:
    Result<void> undo()
    {
        if (!m_targets_on_disk)
            return undo_deployment(m_files, m_journal);
        auto written = TRY(read_deploy_journal(m_path));
        if (!written)
            return fail("部署日志不见了：{}", m_path.string());
        return undo_deployment(m_files, *written);
    }

    FileLayer& m_files;
    fs::path m_path;
    DeployJournal& m_journal;
    bool m_targets_on_disk = false;
};

}

namespace {

// A path as `within` compares it (its text made normal twice over, as
// `normal` and then as `path_within` do).
fs::path compared_form(fs::path const& path)
{
    return storage::normalized_path(normal(path));
}

// `within(path, root)` from the path's and the root's compared forms (the
// root's empty text kept apart: an empty root holds nothing). A path in
// normal form lies within a root whose text, then a separator or nothing,
// starts the path's; other texts are compared component by component.
bool within_compared(fs::path const& path, bool path_plain, fs::path const& root, bool root_empty)
{
    if (root_empty)
        return false;
    std::string_view const text = path.native();
    std::string_view const root_text = root.native();
    if (path_plain && is_normal_absolute_text(root_text))
        return normal_absolute_within(text, root_text);
    return storage::normal_path_within(path, root);
}

bool same_texts(std::vector<fs::path> const& a, std::vector<fs::path> const& b)
{
    return std::ranges::equal(a, b, [](fs::path const& x, fs::path const& y) { return x.native() == y.native(); });
}

// The roots' compared forms, each an empty path for an empty root.
std::vector<fs::path> compared_roots(std::vector<fs::path> const& roots)
{
    std::vector<fs::path> compared;
    compared.reserve(roots.size());
    for (auto const& root : roots)
        compared.push_back(root.empty() ? fs::path() : compared_form(root));
    return compared;
}

}

Result<void> AllowedTargets::check(fs::path const& target, std::optional<bool> target_is_link) const
{
    // A target in normal form (as plans give them) is its own normal and
    // compared form, and its folder is its text before the last separator.
    std::string_view const target_text = target.native();
    bool const plain_target = target_text.size() > 1 && is_normal_absolute_text(target_text);
    // A target that is no link (or not there yet) resolves as its folder
    // does, with its own name after it.
    auto real = [&] {
        if (plain_target && resolved_folders) {
            if (!target_is_link) {
                std::error_code error;
                auto const status = fs::symlink_status(target, error);
                target_is_link = !error && status.type() == fs::file_type::symlink;
            }
            if (*target_is_link)
                return resolved(target);
            auto const cut = target_text.rfind('/');
            auto const folder = cut == 0 ? target_text.substr(0, 1) : target_text.substr(0, cut);
            auto const name = target_text.substr(cut + 1);
            std::lock_guard lock(resolved_folders->mutex);
            auto at = resolved_folders->by_folder.find(folder);
            if (at == resolved_folders->by_folder.end())
                at = resolved_folders->by_folder.emplace(std::string(folder), resolved(fs::path(folder))).first;
            // A resolved folder in normal form stays so with a name after it.
            std::string_view const resolved_folder = at->second.native();
            if (!is_normal_absolute_text(resolved_folder))
                return normal(at->second / name);
            std::string joined(resolved_folder);
            if (joined != "/")
                joined += '/';
            joined += name;
            return fs::path(std::move(joined));
        }
        auto const plain = normal(target);
        auto const name = plain.filename();
        auto const folder = plain.parent_path();
        std::error_code error;
        auto const status = fs::symlink_status(plain, error);
        if (!resolved_folders || plain != target || name.empty() || name == "." || name == ".." || folder.empty() || folder == plain
            || (!error && status.type() == fs::file_type::symlink))
            return resolved(target);
        std::lock_guard lock(resolved_folders->mutex);
        auto [at, fresh] = resolved_folders->by_folder.try_emplace(folder.native());
        if (fresh)
            at->second = resolved(folder);
        return normal(at->second / name);
    }();
    bool const plain_real = is_normal_absolute_text(real.native());
    auto const compared_target = plain_target ? target : compared_form(target);
    auto const compared_real = plain_real ? real : compared_form(real);
    // The roots' compared forms, made again only when the roots changed.
    std::vector<fs::path> made_allowed;
    std::vector<fs::path> made_forbidden;
    std::vector<fs::path> const* compared_allowed = &made_allowed;
    std::vector<fs::path> const* compared_forbidden = &made_forbidden;
    std::shared_ptr<ResolvedFolders::ComparedRoots const> compared;
    if (resolved_folders) {
        {
            std::lock_guard lock(resolved_folders->mutex);
            auto& kept = resolved_folders->compared;
            if (!kept || !same_texts(kept->from_allowed, allowed) || !same_texts(kept->from_forbidden, forbidden)) {
                kept = std::make_shared<ResolvedFolders::ComparedRoots const>(
                    ResolvedFolders::ComparedRoots {compared_roots(allowed), compared_roots(forbidden), allowed, forbidden});
            }
            compared = kept;
        }
        compared_allowed = &compared->allowed;
        compared_forbidden = &compared->forbidden;
    } else {
        made_allowed = compared_roots(allowed);
        made_forbidden = compared_roots(forbidden);
    }
    for (std::size_t i = 0; i < forbidden.size(); ++i) {
        auto const& root = (*compared_forbidden)[i];
        bool const empty = forbidden[i].empty();
        if (within_compared(compared_target, plain_target, root, empty)
            || within_compared(compared_real, plain_real, root, empty))
            return fail("部署目标不在允许的目录内，已阻止：{}", target.string());
    }
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (within_compared(compared_target, plain_target, (*compared_allowed)[i], allowed[i].empty()))
            return {};
    }
    return fail("部署目标不在允许的目录内，已阻止：{}", target.string());
}

std::vector<std::string> AllowedTargets::root_texts() const
{
    std::vector<std::string> texts;
    for (auto const& root : allowed)
        texts.push_back(normal(root).string());
    return texts;
}

Result<AllowedTargets> allowed_targets(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& mods_dir, model::ImportInstallRules const& rules, model::SidecarModMetadata const& record)
{
    AllowedTargets targets;
    auto root = TRY(storage::resolve_storage_root(context));
    for (auto const& folder : {root, mods_dir}) {
        targets.forbidden.push_back(normal(folder));
        targets.forbidden.push_back(resolved(folder));
    }
    for (auto const& folder : {game.install_dir, game.saves_dir}) {
        if (folder && !is_blank(*folder))
            targets.allowed.emplace_back(trim_text(*folder));
    }
    for (auto const& folder : rule_target_dirs(rules))
        targets.allowed.emplace_back(folder);
    auto explicit_root = TRY(import::resolve_install_target_dir(game, record));
    if (auto own = TRY(import::mod_install_target_root(record, explicit_root)))
        targets.allowed.emplace_back(*own);
    return targets;
}

bool entry_in_place(FileLayer& files, fs::path const& mods_dir, std::string const& key,
    model::SidecarInstalledFile const& entry)
{
    if (!entry.target_path)
        return false;
    auto here = files.lstat(*entry.target_path);
    if (!here)
        return false;
    if (entry.placed_identity) {
        auto placed = is_placed_file(files, *entry.target_path, *entry.placed_identity);
        return placed && *placed;
    }
    auto library = linked_owner_source_path(mods_dir, key, entry);
    if (!library)
        return false;
    auto mode = trim_text(entry.deployment_mode);
    if (mode == "symbolic_link") {
        auto points = files.read_link(*entry.target_path);
        return here->type == FileType::Symlink && points && normal(*points) == normal(*library);
    }
    return holds_placed_file(files, *entry.target_path, *library);
}

Result<void> check_launch_path_for_enable(model::GameView const& game)
{
    if (!game.install_dir || is_blank(*game.install_dir) || is_blank(game.executable_hint))
        return fail_text("请先配置游戏启动路径，再启用 MOD。");
    auto found = games::resolve_game_executable(fs::path(trim_text(*game.install_dir)), game.executable_hint);
    std::error_code ec;
    if (!found || !fs::is_regular_file(*found, ec))
        return fail_text("请先配置有效的游戏启动路径，再启用 MOD。");
    return {};
}

namespace {

// The record of `key` as the records hold it; a blank one when there is none.
Result<model::SidecarModMetadata> read_own_record(SQLite::Database& db, std::string const& key)
{
    auto records = TRY(storage::select_sidecars(db, {key}));
    if (auto it = records.find(key); it != records.end())
        return it->second;
    return model::SidecarModMetadata {};
}

// Enabled with every file where its record says.
bool deployed_in_place(
    FileLayer& files, fs::path const& mods_dir, std::string const& key, model::SidecarModMetadata const& record)
{
    if (!record.enabled.value_or(false) || record.installed_files.empty())
        return false;
    return std::ranges::all_of(
        record.installed_files, [&](auto const& entry) { return entry_in_place(files, mods_dir, key, entry); });
}

// Enabled with its files gone or changed, or with replaced folders: the
// record still names backups, so the mod is uninstalled first and its record
// read again.
Result<void> uninstall_first_when_recorded(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& mods_dir, std::string const& file_name, std::string const& key, storage::SidecarDb& db,
    model::SidecarModMetadata& record)
{
    if (!(record.enabled.value_or(false) && !record.installed_files.empty()) && record.replaced_roots.empty())
        return {};
    logger()->info(
        "mod enable uninstalls first: game_id={}, file_name={}", log::outside(game.id), log::outside(file_name));
    db.reset();
    TRY(uninstall_mod_files(context, game, mods_dir, file_name));
    db = TRY(storage::open_sidecar_db_for_records(mods_dir, game.id));
    record = TRY(read_own_record(*db, key));
    return {};
}

// No two planned files share a target, and every target and folder lies
// below an allowed root; the roots are where `files` follows no link.
Result<void> check_plan_targets(RootedFiles& files, storage::StorageContext const& context,
    model::GameView const& game, fs::path const& mods_dir, fs::path const& install_dir,
    model::ImportInstallRules const& rules, model::SidecarModMetadata const& record, import::InstallPlan const& plan)
{
    std::unordered_set<std::string_view> seen;
    seen.reserve(plan.files.size());
    for (auto const& file : plan.files) {
        if (!seen.insert(file.target_path).second)
            return fail("安装计划中有重复的部署目标，已阻止：{}", file.target_path);
    }
    auto allowed = TRY(allowed_targets(context, game, mods_dir, rules, record));
    files.set_roots(allowed.root_texts());
    auto each_in_order = [&]() -> Result<void> {
        for (auto const& file : plan.files)
            TRY(allowed.check(file.target_path));
        return {};
    };
    // A plan of many files is checked on several threads (a check looks at
    // its target, through no layer); when one refuses, the plan is checked
    // again in order, so that the refusal answered is the first.
    constexpr std::size_t kChecksPerThread = 256;
    auto const threads = std::min({plan.files.size() / kChecksPerThread, platform::usable_cores(), std::size_t {8}});
    if (threads < 2) {
        TRY(each_in_order());
    } else {
        SyncBatch unused;
        auto checked = place_on_threads(files, unused, plan.files.size(), threads, {},
            [&](std::size_t index, FileLayer&, SyncBatch&) { return allowed.check(plan.files[index].target_path); });
        if (!checked)
            TRY(each_in_order());
    }
    for (auto const& folder : plan.target_dirs) {
        fs::path absolute = is_absolute_path_text(folder, kNativeFlavour) ? fs::path(folder) : install_dir / folder;
        TRY(allowed.check(absolute));
    }
    return {};
}

// The targets the record holds once enabled: the planned ones and those of
// its waiting entries.
std::vector<std::string> targets_once_enabled(
    import::InstallPlan const& plan, std::vector<model::SidecarInstalledFile> const& deferred)
{
    std::vector<std::string> own_targets;
    own_targets.reserve(plan.files.size() + deferred.size());
    for (auto const& file : plan.files)
        own_targets.push_back(file.target_path);
    for (auto const& entry : deferred) {
        if (entry.target_path)
            own_targets.push_back(*entry.target_path);
    }
    std::ranges::sort(own_targets);
    auto repeated = std::ranges::unique(own_targets);
    own_targets.erase(repeated.begin(), repeated.end());
    return own_targets;
}

struct SurveyedTargets {
    std::vector<PlannedFile> planned;
    // Each planned file's journal target, in the same order.
    std::vector<JournalTarget> targets;
    std::optional<fs::path> displaced_set;
};

// The target's text relative to the install folder when it lies below it,
// else the target's own text.
std::string planned_text_of(std::string const& target, fs::path const& install_root)
{
    // Texts in normal form need no path taken apart: the part after the
    // folder's text is the relative path.
    std::string_view const root = install_root.native();
    if (root.size() > 1 && target.size() > root.size() + 1 && target.starts_with(root) && target[root.size()] == '/'
        && is_normal_absolute_text(target) && is_normal_absolute_text(root))
        return target.substr(root.size() + 1);
    auto relative = normal(fs::path(target)).lexically_relative(install_root);
    bool inside = !relative.empty() && *relative.begin() != "..";
    return inside ? relative.generic_string() : target;
}

// A relative path's text in generic form: a text without doubled
// separators is in it already, and needs no path taken apart.
std::string generic_text(std::string text)
{
    if (text.find("//") == std::string::npos)
        return text;
    return fs::path(text).generic_string();
}

// The targets of one folder are missing when the folder is: a folder
// looked at once answers for all of them, instead of a look at each.
class MissingFolders {
public:
    explicit MissingFolders(FileLayer& files)
        : m_files(files)
    {
    }

    // Whether the target's folder is known to be missing; false when it is
    // there, or cannot be told from the folder (the target is looked at).
    bool holds_missing(std::string_view target)
    {
        if (!is_normal_absolute_text(target))
            return false;
        auto cut = target.rfind('/');
        if (cut == 0 || cut == std::string_view::npos)
            return false;
        auto folder = target.substr(0, cut);
        if (auto known = m_missing.find(folder); known != m_missing.end())
            return known->second;
        auto info = m_files.lstat(fs::path(folder));
        bool const missing = !info && is_missing(info.error());
        m_missing.emplace(std::string(folder), missing);
        return missing;
    }

private:
    FileLayer& m_files;
    std::map<std::string, bool, std::less<>> m_missing;
};

// What stands at each planned target, and so what the run does there; every
// target looked at once, before anything changes. The plan's files are taken
// apart into the survey's texts as it goes.
Result<SurveyedTargets> survey_targets(RootedFiles& files, storage::StorageContext const& context,
    model::GameView const& game, fs::path const& mods_dir, fs::path const& install_dir, std::string const& key,
    storage::SidecarMap const& records, std::vector<import::InstallPlanFile> plan_files, fs::path const& set,
    std::uint64_t now)
{
    OwnerIndex owners(game, records);
    BackupPlaces places;
    MissingFolders missing_folders(files);
    SurveyedTargets survey;
    auto& planned = survey.planned;
    auto& displaced_set = survey.displaced_set;
    auto const install_root = normal(install_dir);
    planned.reserve(plan_files.size());
    survey.targets.reserve(plan_files.size());
    for (auto& file : plan_files) {
        PlannedFile item;
        JournalTarget journal;
        item.relative = generic_text(std::move(file.relative_path));
        item.planned_text = planned_text_of(file.target_path, install_root);
        journal.source = std::move(file.source_path);
        journal.target = std::move(file.target_path);
        file = {};
        fs::path const target(journal.target);
        auto here = missing_folders.holds_missing(journal.target) ? FileResult<FileInfo>(file_error(ENOENT))
                                                                  : files.lstat(target);
        if (!here && !is_missing(here.error()))
            return failed_at(target, here.error());
        // A FIFO, socket or device is never opened (a FIFO would hold the enable, and the game's lock, for ever).
        if (here && here->type == FileType::Other)
            return fail("部署目标是管道、套接字或设备文件，已阻止：{}", target.string());
        if (auto owner = owners.top_live_claim(journal.target); owner && owner->key != key) {
            auto const& entry = records.at(owner->key).installed_files.at(owner->entry);
            auto mode = trim_text(entry.deployment_mode);
            auto library = mode == "hard_link" || mode == "symbolic_link"
                ? linked_owner_source_path(mods_dir, owner->key, entry)
                : std::nullopt;
            if (library && files.stat(*library)) {
                item.owner_key = owner->key;
                journal.owner_source = library->string();
                if (here && !entry_in_place(files, mods_dir, owner->key, entry))
                    journal.kind = TargetKind::Displaced;
                else
                    journal.kind = here ? TargetKind::OwnerLink : TargetKind::New;
            }
        }
        if (!item.owner_key) {
            if (!here) {
                journal.kind = TargetKind::New;
            } else if (here->type == FileType::Symlink && !files.stat(target)) {
                journal.kind = TargetKind::DanglingLink;
                if (auto text = files.read_link(target))
                    journal.link_text = text->string();
            } else {
                journal.kind = TargetKind::Replaced;
                journal.backup = (set / places.claim(item.planned_text)).string();
                if (here->type == FileType::Directory || (here->type == FileType::Symlink && !files.lstat(target)))
                    return fail("备份将要被覆盖的旧文件失败（{} → {}）：{}", target.string(), *journal.backup,
                        os_error_text(std::make_error_code(std::errc::is_a_directory)));
            }
        }
        if (journal.kind == TargetKind::Displaced) {
            if (!displaced_set)
                displaced_set = TRY(displaced_dir(context, game.id)) / std::to_string(now);
            journal.displaced = (*displaced_set / backup_relative_path(item.planned_text)).string();
        }
        planned.push_back(std::move(item));
        survey.targets.push_back(std::move(journal));
    }
    return survey;
}

struct RunFolders {
    // In the order they are made: the new backup set with its missing
    // parents, the displaced set, then the game's.
    std::vector<fs::path> created;
    // What the record names once enabled.
    std::set<std::string> created_dirs;
};

// The folders the run makes, and those of them the record names: the ones
// made below their deepest known root.
Result<RunFolders> folders_to_make(FileLayer& files, model::GameView const& game, fs::path const& install_dir,
    model::ImportInstallRules const& rules, model::SidecarModMetadata const& record, import::InstallPlan const& plan,
    SurveyedTargets const& survey, fs::path const& set)
{
    RunFolders folders;
    auto& created = folders.created;
    std::set<fs::path> created_set;
    auto add_missing = [&](fs::path const& folder) -> Result<void> {
        for (auto& missing : TRY(missing_folders(files, folder))) {
            if (created_set.insert(missing).second)
                created.push_back(missing);
        }
        return {};
    };
    TRY(add_missing(set));
    if (survey.displaced_set)
        TRY(add_missing(*survey.displaced_set));
    std::vector<fs::path> game_folders;
    for (auto const& folder : plan.target_dirs)
        game_folders.push_back(is_absolute_path_text(folder, kNativeFlavour) ? fs::path(folder) : install_dir / folder);
    // The targets' folders, each looked at once: a mod of many files has them in a few folders.
    std::set<std::string_view> target_folders;
    for (auto const& target : survey.targets) {
        std::string_view text = target.target;
        auto cut = text.rfind('/');
        auto folder = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
        if (target_folders.insert(folder).second)
            game_folders.push_back(fs::path(target.target).parent_path());
    }
    auto first_game_folder = created.size();
    for (auto const& folder : game_folders)
        TRY(add_missing(folder));

    std::vector<std::string> candidates = rule_target_dirs(rules);
    {
        auto explicit_root = TRY(import::resolve_install_target_dir(game, record));
        if (auto own = TRY(import::mod_install_target_root(record, explicit_root)))
            candidates.push_back(*own);
    }
    folders.created_dirs.insert(record.created_dirs.begin(), record.created_dirs.end());
    for (auto i = first_game_folder; i < created.size(); ++i) {
        auto text = created[i].string();
        auto root = created_dirs_root(text, install_dir.string(), candidates);
        if (within(created[i], root) && !storage::same_path(created[i], root))
            folders.created_dirs.insert(text);
    }
    return folders;
}

// The survey's targets move into the journal, which the run then reads them from.
DeployJournal enable_journal(RootedFiles const& files, model::GameView const& game, fs::path const& mods_dir,
    std::string const& key, std::string const& file_name, fs::path const& set, SurveyedTargets& survey,
    RunFolders const& folders)
{
    DeployJournal journal;
    journal.operation = new_operation_id();
    journal.game_id = game.id;
    journal.mods_dir = mods_dir.string();
    journal.mod_key = key;
    journal.file_name = file_name;
    journal.backup_set = set.string();
    if (survey.displaced_set)
        journal.displaced_set = survey.displaced_set->string();
    for (auto const& folder : folders.created)
        journal.created_dirs.push_back(folder.string());
    journal.roots = files.roots();
    journal.targets = std::move(survey.targets);
    return journal;
}

Result<void> make_folders(FileLayer& files, Run& run, std::vector<fs::path> const& created)
{
    for (auto const& folder : created) {
        if (auto made = files.mkdir(folder, 0777); !made && made.error() != std::errc::file_exists)
            return run.abandon(fmt::format("创建目标目录失败（{}）：{}", folder.string(), os_error_text(made.error())));
    }
    return {};
}

// Backups first, all of them on the disk before any original goes; the count
// of those made.
Result<std::size_t> back_up_replaced(FileLayer& files, Run& run, std::vector<PlannedFile>& planned,
    std::vector<JournalTarget> const& targets, fs::path const& set)
{
    std::size_t backups = 0;
    SyncBatch backup_sync;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        auto const& target = targets[i];
        if (target.kind != TargetKind::Replaced)
            continue;
        fs::path backup(*target.backup);
        auto made = back_up_file(files, target.target, backup, backup_sync);
        if (!made)
            return run.abandon(fmt::format(
                "备份将要被覆盖的旧文件失败（{} → {}）：{}", target.target, backup.string(), made.error()));
        if (!*made) {
            planned[i].backed_up = false;
            continue;
        }
        ++backups;
    }
    if (auto synced = backup_sync.flush(files); !synced)
        return run.abandon(fmt::format("备份将要被覆盖的旧文件失败（{}）：{}", set.string(), synced.error()));
    return backups;
}

// Clears what stands at the target the way the survey decided; the failure
// is the run's text for it.
Result<void> clear_target_for(FileLayer& files, JournalTarget const& item, fs::path const& target)
{
    switch (item.kind) {
    case TargetKind::New:
    case TargetKind::Root:
        break;
    case TargetKind::Replaced:
    case TargetKind::OwnerLink:
    case TargetKind::DanglingLink:
        if (item.kind == TargetKind::DanglingLink)
            logger()->warn("目标是指向已不存在文件的符号链接（数据目录迁移后的残留），按无旧文件处理并清理：{}",
                log::outside(target.string()));
        if (auto cleared = clear_deploy_target(files, target); !cleared)
            return fail("清理目标位置的旧文件失败（{}）：{}", target.string(), cleared.error());
        break;
    case TargetKind::Displaced: {
        fs::path aside(*item.displaced);
        if (auto moved = move_aside(files, target, aside); !moved)
            return fail("清理目标位置的旧文件失败（{}）：{}", target.string(), moved.error());
        logger()->warn("部署目标已不是原模组放置的文件，已移到 {}：{}", log::outside(aside.string()),
            log::outside(target.string()));
        break;
    }
    }
    return {};
}

// The entry of a placed file; its planned texts move into it.
model::SidecarInstalledFile placed_entry(PlannedFile& item, JournalTarget const& target,
    fs::path const& source, PlacedFile const& placed, ClaimStamp const& stamp)
{
    model::SidecarInstalledFile entry;
    entry.original_path = backslashed(std::move(item.planned_text));
    entry.source_relative_path = backslashed(std::move(item.relative));
    entry.target_relative_path = entry.original_path;
    entry.stored_name = file_name_str(source).value_or("");
    entry.target_path = target.target;
    entry.backup_path = target.kind == TargetKind::Replaced && item.backed_up ? target.backup : std::nullopt;
    entry.deployment_mode = placed.mode == DeploymentMode::HardLink ? "hard_link" : "copy";
    if (item.owner_key) {
        entry.previous_deployment_owner_key = std::move(item.owner_key);
        entry.previous_deployment_source_path = target.owner_source;
    }
    entry.placed_identity = placed.identity;
    entry.claimed_unix = stamp.time;
    entry.claim_turn = stamp.turn;
    return entry;
}

// Each target cleared and its file placed, on several threads (each target
// is its own: no two steps touch one); the placed files are on the disk
// before this returns their entries (the planned files' texts move into
// them).
Result<std::vector<model::SidecarInstalledFile>> place_planned_files(RootedFiles& files, Run& run, InstallMode mode,
    std::vector<PlannedFile>& planned, std::vector<JournalTarget> const& targets, ClaimStamp const& stamp)
{
    std::vector<model::SidecarInstalledFile> entries(planned.size());
    SyncBatch placed_sync;
    auto placed = place_on_threads(
        files, placed_sync, planned.size(), placement_threads(planned.size()),
        [&] { return files.sibling(); },
        [&](std::size_t index, FileLayer& layer, SyncBatch& sync) -> Result<void> {
            auto const& target = targets[index];
            fs::path const source(target.source);
            fs::path const target_path(target.target);
            TRY(clear_target_for(layer, target, target_path));
            auto made = TRY(place_deploy_file(layer, mode, source, target_path, sync));
            entries[index] = placed_entry(planned[index], target, source, made, stamp);
            return {};
        });
    if (!placed)
        return run.abandon(placed.error());
    // Every thread has stopped by now, so an undo meets no placement under
    // way; the record names the copies only once their file systems synced.
    if (auto synced = placed_sync.flush(files); !synced)
        return run.abandon(synced.error());
    return entries;
}

// Older claims the new ones leave without a say go in the same write as the
// record, and the backups only they named after it, so that switching mods
// over each other keeps records and backups bounded. The backups to release.
Result<std::vector<std::string>> commit_enabled_record(SQLite::Database& db, Run& run, model::GameView const& game,
    std::string const& key, storage::SidecarMap& records, model::SidecarModMetadata& record,
    std::string const& operation)
{
    records[key] = std::move(record);
    // The targets the record holds now, read off its own entries.
    std::unordered_set<std::string_view> own_targets;
    {
        auto const& entries = records.at(key).installed_files;
        own_targets.reserve(entries.size());
        for (auto const& entry : entries) {
            if (entry.target_path)
                own_targets.insert(*entry.target_path);
        }
    }
    auto superseded = drop_superseded_claims(game, records, &own_targets);
    own_targets = {};
    {
        // A backup the dropped claims named goes only when no record outside
        // those read names it either.
        std::set<std::string> released(superseded.released_backups.begin(), superseded.released_backups.end());
        std::set<std::string> read;
        for (auto const& [other, unused] : records)
            read.insert(other);
        auto named = storage::backups_named_outside(db, released, read);
        if (!named)
            return run.abandon(named.error());
        std::erase_if(superseded.released_backups, [&](std::string const& backup) { return named->contains(backup); });
    }
    auto transaction = storage::SidecarWriteTransaction::begin(db);
    if (!transaction)
        return run.abandon(transaction.error());
    // Nothing reads the record's entries after its row is written.
    if (auto written = storage::upsert_sidecar_letting_go_entries(db, key, records.at(key)); !written)
        return run.abandon(written.error());
    for (auto const& other : superseded.changed_keys) {
        if (other == key)
            continue;
        if (auto written = storage::upsert_sidecar(db, other, records.at(other)); !written)
            return run.abandon(written.error());
    }
    if (auto marked = storage::record_deploy_commit(db, game.id, operation); !marked)
        return run.abandon(marked.error());
    if (auto committed = transaction->commit(); !committed)
        return run.abandon(committed.error());
    return std::move(superseded.released_backups);
}

}

Result<void> enable_mod_deployment(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& mods_dir, std::string const& file_name)
{
    TRY(enable_mod_deployment_telling(context, game, mods_dir, file_name));
    return {};
}

Result<EnabledRecord> enable_mod_deployment_telling(storage::StorageContext const& context,
    model::GameView const& game, fs::path const& mods_dir, std::string const& file_name)
{
    // Below the game's roots (set once they are known) no link is followed.
    RootedFiles files(*context.files);
    auto started = std::chrono::steady_clock::now();
    // A name from outside never reaches beside or above the mods folder.
    if (!is_one_path_component(file_name))
        return fail("目标模组不存在：{}", file_name);
    auto db = TRY(open_records_for_deployment(context, game.id, mods_dir));
    if (TRY(enable_pak_route(context, game, mods_dir, file_name)))
        return EnabledRecord::Unwritten;

    if (!game.install_dir || is_blank(*game.install_dir))
        return fail_text("当前游戏还没有配置安装目录。");
    fs::path install_dir(trim_text(*game.install_dir));
    if (auto info = files.stat(install_dir); !info || info->type != FileType::Directory)
        return fail_text("游戏安装目录不存在。");
    fs::path mod_path = mods_dir / file_name;
    if (auto info = files.lstat(mod_path); !info)
        return fail("目标模组不存在：{}", file_name);
    auto key = storage::mod_key_for(file_name);

    // Of the other records, only those that claim a target of this mod are
    // read (below, once the plan names the targets).
    auto record = TRY(read_own_record(*db, key));
    logger()->info("mod enable start: game_id={}, file_name={}, mod_path={}, enabled_before={}, image={}, "
                   "image_files={}, installed_files_before={}",
        log::outside(game.id), log::outside(file_name), log::outside(mod_path.string()),
        record.enabled ? fmt::format("Some({})", *record.enabled) : "None",
        record.image ? fmt::format("Some({})", log::outside(*record.image)) : "None", record.image_files.size(),
        record.installed_files.size());

    if (deployed_in_place(files, mods_dir, key, record)) {
        logger()->info("mod enable skipped: game_id={}, file_name={}, reason=already deployed", log::outside(game.id),
            log::outside(file_name));
        return EnabledRecord::Unwritten;
    }
    TRY(uninstall_first_when_recorded(context, game, mods_dir, file_name, key, db, record));
    // Replaced folders name backups that only an uninstall puts back; clearing
    // the list here would leave them to the next clean-up.
    if (!record.replaced_roots.empty())
        return fail("模组仍有未卸载的部署记录，请先卸载再启用：{}", file_name);
    // Entries a disabled record still holds wait under a higher mod; they
    // stay, each at the place in the stack its own enable gave it.
    keep_claim_ranks(record);
    // Nothing below reads the record's entries until the placed ones join them.
    auto deferred = std::move(record.installed_files);
    record.installed_files.clear();
    auto mode = TRY(lookup_install_mode(context, game.id, file_name));

    auto rules = TRY(storage::get_import_rules(context, game.id));
    auto plan = TRY(import::build_install_plan(game, mods_dir, file_name, rules, game.saves_dir, record));
    TRY(import::check_plan_places(game, record, game.saves_dir, plan));
    TRY(check_plan_targets(files, context, game, mods_dir, install_dir, rules, record, plan));

    // Every record with a claim on a target the record holds once enabled is
    // read; no other takes part.
    auto records = TRY(records_around(*db, key, targets_once_enabled(plan, deferred), false));

    auto backups_dir = TRY(mod_backups_dir(context, game.id, file_name));
    auto referenced = TRY(referenced_backups_in(*db));
    TRY(clear_mod_replacements(context, game.id, file_name, referenced));
    auto now = unix_now_secs();
    auto set = backups_dir / TRY(new_backup_set_name(files, backups_dir, now));
    auto const ranks = TRY(storage::highest_claim_ranks(*db));
    auto stamp = next_claim_stamp_above(ranks.time, ranks.turn, now);

    auto const planned_files = plan.files.size();
    auto survey = TRY(
        survey_targets(files, context, game, mods_dir, install_dir, key, records, std::move(plan.files), set, now));
    auto folders = TRY(folders_to_make(files, game, install_dir, rules, record, plan, survey, set));

    auto journal = enable_journal(files, game, mods_dir, key, file_name, set, survey, folders);
    auto journal_path = TRY(deploy_journal_path(context, game.id));
    TRY(write_deploy_journal(files, journal_path, journal));
    Run run(files, journal_path, journal);

    auto ensure_dirs_started = std::chrono::steady_clock::now();
    TRY(make_folders(files, run, folders.created));
    auto backups = TRY(back_up_replaced(files, run, survey.planned, journal.targets, set));

    auto copy_started = std::chrono::steady_clock::now();
    auto entries = TRY(place_planned_files(files, run, mode, survey.planned, journal.targets, stamp));
    // The entries say all the survey did; it goes before the record is written.
    survey = {};
    run.release_targets();

    auto write_started = std::chrono::steady_clock::now();
    record.enabled = true;
    record.last_enabled_unix = now;
    auto const placed_count = entries.size();
    record.installed_files = std::move(entries);
    record.installed_files.insert(record.installed_files.end(), std::make_move_iterator(deferred.begin()),
        std::make_move_iterator(deferred.end()));
    deferred = {};
    record.replaced_roots.clear();
    record.created_dirs.assign(folders.created_dirs.begin(), folders.created_dirs.end());
    auto released = TRY(commit_enabled_record(*db, run, game, key, records, record, journal.operation));
    auto const& committed = records.at(key);
    db.reset();
    if (auto removed = remove_deploy_journal(files, journal_path); !removed)
        logger()->warn("deploy journal left behind: path={}, error={}", log::outside(journal_path.string()),
            log::outside(removed.error()));
    release_backups(*context.files, backups_dir.parent_path(), released);

    auto ms = [](auto from, auto to) { return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(); };
    auto end = std::chrono::steady_clock::now();
    logger()->info("mod enable timing: game_id={}, file_name={}, planned_files={}, planned_dirs={}, installed_files={}, "
                   "backups={}, image={}, image_files={}, created_dirs={}, ensure_dirs_ms={}, copy_files_ms={}, "
                   "write_sidecar_ms={}, total_ms={}",
        log::outside(game.id), log::outside(file_name), planned_files, plan.target_dirs.size(), placed_count,
        backups, committed.image ? fmt::format("Some({})", log::outside(*committed.image)) : "None",
        committed.image_files.size(), committed.created_dirs.size(), ms(ensure_dirs_started, copy_started),
        ms(copy_started, write_started), ms(write_started, end), ms(started, end));
    return EnabledRecord::WrittenEnabled;
}

}
