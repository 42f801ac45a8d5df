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
    std::string game_id;
    // Every swap is done and synced: what is left is removing the trash.
    bool committed = false;
    std::vector<RestoreSwap> swaps;

    bool operator==(RestoreJournal const&) const = default;
};

json::RecordCodec<RestoreSwap> const& json_codec(json::Tag<RestoreSwap>)
{
    using S = RestoreSwap;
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

constexpr std::string_view kNotAFolder = "纯净基线规则目标不是文件夹：{}";

// The path with the links of its existing part resolved.
fs::path resolved(fs::path const& path)
{
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    return error ? normal(path) : normal(real);
}

struct ProtectedPlace {
    std::string_view label;
    fs::path place;
    // Inside it is allowed (the install folder); equal and containing are not.
    bool inside_allowed = false;
};

Result<void> check_against(fs::path const& candidate, fs::path const& shown, ProtectedPlace const& place)
{
    for (auto const& form : {normal(place.place), resolved(place.place)}) {
        auto key = baseline_path_key(form);
        if (key.empty())
            continue;
        auto own = baseline_path_key(candidate);
        if (own == key || (!place.inside_allowed && own.starts_with(key + "/")))
            return fail("纯净基线不能指向{}：{}", place.label, shown.string());
        if (key.starts_with(own + "/"))
            return fail("纯净基线不能包含{}：{}", place.label, shown.string());
    }
    return {};
}

// Copies the entries of `from` into the existing folder `to`: folders made,
// files copied new, links made again with the same text. Nothing is followed.
Result<void> copy_tree_as_is(FileLayer& files, fs::path const& from, fs::path const& to)
{
    auto names = files.read_dir(from);
    if (!names)
        return failed(names.error());
    std::ranges::sort(*names);
    for (auto const& name : *names) {
        auto source = from / name;
        auto target = to / name;
        auto info = files.lstat(source);
        if (!info)
            return failed(info.error());
        switch (info->type) {
        case FileType::Directory:
            if (auto made = files.mkdir(target, 0777); !made)
                return failed(made.error());
            TRY(copy_tree_as_is(files, source, target));
            break;
        case FileType::Regular:
            TRY(copy_file_new(files, source, target));
            break;
        case FileType::Symlink: {
            auto text = files.read_link(source);
            if (!text)
                return failed(text.error());
            if (auto made = files.symlink(*text, target); !made)
                return failed(made.error());
            break;
        }
        case FileType::Other:
            // Sockets and device nodes belong to whatever runs, not to the game's files.
            logger()->warn("pure baseline skipped special file: path={}", log::outside(source.string()));
            break;
        }
    }
    return {};
}

// Everything written below `folder` made durable at once.
Result<void> sync_below(FileLayer& files, fs::path const& folder)
{
    auto handle = open_file(files, folder, OpenFor::Folder);
    if (!handle)
        return failed(handle.error());
    if (auto synced = files.sync_file_system(handle->get()); !synced)
        return failed(synced.error());
    return {};
}

Result<void> write_new_file(FileLayer& files, fs::path const& path, std::string_view content)
{
    auto handle = open_file(files, path, OpenFor::NewFile, 0666);
    if (!handle)
        return failed(handle.error());
    auto written = files.write(handle->get(), content);
    if (written)
        written = files.fsync(handle->get());
    if (written)
        written = handle->close();
    if (!written)
        return failed(written.error());
    return {};
}

Result<void> remove_if_there(FileLayer& files, fs::path const& path)
{
    if (!TRY(look(files, path)))
        return {};
    return remove_tree(files, path);
}

struct BaselineNames {
    fs::path folder; // pure-baselines
    std::string game; // the validated id
    fs::path baseline() const { return folder / game; }
    fs::path previous() const { return folder / fmt::format(".{}.old", game); }
    fs::path journal() const { return folder / fmt::format(".{}-restore.json", game); }
    std::string staging_prefix() const { return fmt::format(".{}-staging-", game); }
    fs::path staging(std::uint64_t secs) const { return folder / fmt::format("{}{}", staging_prefix(), secs); }
};

Result<BaselineNames> baseline_names(storage::StorageContext const& context, std::string_view game_id)
{
    auto dir = TRY(pure_baseline_dir(context, game_id));
    return BaselineNames {dir.parent_path(), file_name_str(dir).value_or(std::string())};
}

bool is_staging_of(std::string_view name, BaselineNames const& names)
{
    auto prefix = names.staging_prefix();
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

struct RuleFolder {
    model::PureBaselineRule rule;
    fs::path root;
    fs::path folder;
};

// A rule checked as a save checks it, held to the game's folders, its folder
// kept from the protected places and reached from its root without a link.
Result<RuleFolder> check_rule_folder(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& install, model::PureBaselineRule const& rule)
{
    auto valid = TRY(games::validate_pure_baseline_rules({rule}));
    if (valid.empty())
        return fail_text("纯净基线规则无效。");
    auto roots = games::baseline_rule_roots(install.string(), game.saves_dir);
    auto placed = TRY(games::place_pure_baseline_rules(std::move(valid), roots));
    auto where = TRY(games::baseline_rule_folder(placed.front(), roots));
    TRY(check_baseline_target_allowed(context, game, where.folder));
    if (roots.saves && where.root == *roots.saves) {
        // A saves folder stored before it was checked stops every rule in it.
        auto const games = TRY(storage::load_user_games(context));
        TRY(games::check_rule_in_saves_folder(context, {game.id, install.string(), games}, where, roots));
    }
    TRY(games::check_no_link_to_baseline_folder(*context.files, where));
    return RuleFolder {std::move(placed.front()), std::move(where.root), std::move(where.folder)};
}

bool is_deployed(model::SidecarModMetadata const& record)
{
    if (record.enabled.value_or(false) || !record.replaced_roots.empty() || !record.created_dirs.empty())
        return true;
    return std::ranges::any_of(record.installed_files,
        [](auto const& entry) { return entry.target_path.has_value() || entry.backup_path.has_value(); });
}

Result<void> refuse_deployed_mods(storage::StorageContext const& context, model::GameView const& game)
{
    if (!game.mods_dir || is_blank(*game.mods_dir))
        return {};
    fs::path mods_dir(trim_text(*game.mods_dir));
    if (!context.files->stat(mods_dir))
        return {};
    auto db = TRY(open_records_for_deployment(context, game.id, mods_dir));
    auto records = TRY(storage::select_all_sidecars(*db));
    std::vector<std::string> keys;
    for (auto const& [key, record] : records) {
        if (is_deployed(record))
            keys.push_back(key);
    }
    if (keys.empty())
        return {};
    std::ranges::sort(keys);
    std::string joined;
    for (std::size_t i = 0; i < keys.size() && i < 5; ++i)
        joined += (i == 0 ? "" : "、") + keys[i];
    return fail("检测到 {} 个管理器已部署的 MOD（{}{}）。请先点击“卸载所有MOD”，确认游戏目录干净后再建立纯净基线。",
        keys.size(), joined, keys.size() >= 6 ? " 等" : "");
}

// The folders a baseline works in; every file call below them is checked to
// pass no link, so a folder swapped for a link meanwhile is not gone through.
std::vector<std::string> baseline_roots(fs::path const& install, model::GameView const& game)
{
    std::vector<std::string> roots {install.string()};
    if (game.saves_dir && !is_blank(*game.saves_dir))
        roots.push_back(*game.saves_dir);
    return roots;
}

Result<model::PureBaselineManifest> write_snapshot(storage::StorageContext const& context,
    model::GameView const& game, std::vector<model::PureBaselineRule> const& rules, fs::path const& root,
    fs::path const& staging)
{
    RootedFiles files(*context.files, baseline_roots(root, game));
    model::PureBaselineManifest manifest;
    manifest.game_id = game.id;
    manifest.install_dir = root.string();
    std::size_t copies = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        auto checked = TRY(check_rule_folder(context, game, root, rules[i]));
        auto const& rule = checked.rule;
        auto const& folder = checked.folder;
        auto here = TRY(look(files, folder));
        if (here && here->type == FileType::Symlink)
            return fail("纯净基线规则目标是符号链接，无法建立快照：{}", folder.string());
        if (here && here->type != FileType::Directory)
            return fail(kNotAFolder, folder.string());
        model::PureBaselineManifestRule entry {rule.id, rule.relative_path, rule.mode, here.has_value(), std::nullopt};
        if (rule.mode == "snapshot") {
            auto name = model::baseline_snapshot_dir(i + 1);
            TRY(make_dirs(files, staging / name));
            if (here) {
                TRY(copy_tree_as_is(files, folder, staging / name));
                ++copies;
            }
            entry.snapshot_dir = name;
        }
        manifest.rules.push_back(std::move(entry));
    }
    manifest.created_unix = unix_now_secs();
    TRY(write_new_file(files, staging / kBaselineManifestName, model::write_pure_baseline_manifest(manifest)));
    TRY(sync_below(files, staging));
    logger()->info("pure baseline established: game_id={}, root={}, rules={}, snapshots={}", log::outside(game.id),
        log::outside(root.string()), manifest.rules.size(), copies);
    return manifest;
}

// Staging in place of the old baseline, which waits beside it as `.old`
// until the new one stands.
Result<void> swap_in(FileLayer& files, BaselineNames const& names, fs::path const& staging)
{
    auto baseline = names.baseline();
    auto previous = names.previous();
    bool had_old = TRY(look(files, baseline)).has_value();
    if (had_old) {
        TRY(remove_if_there(files, previous));
        if (auto moved = files.rename_no_replace(baseline, previous); !moved)
            return failed(moved.error());
    }
    if (auto moved = files.rename_no_replace(staging, baseline); !moved) {
        if (had_old) {
            if (auto back = files.rename_no_replace(previous, baseline); !back)
                logger()->error("pure baseline put back failed: path={}, error={}", log::outside(previous.string()),
                    log::outside(os_error_text(back.error())));
        }
        return failed(moved.error());
    }
    if (had_old) {
        // The new baseline stands; an old one left over goes at the next settle.
        if (auto removed = remove_tree(files, previous); !removed)
            logger()->warn("pure baseline old copy left: path={}, error={}", log::outside(previous.string()),
                log::outside(removed.error()));
    }
    return {};
}

std::atomic<std::uint64_t> g_restore_counter {0};

Result<void> write_journal(FileLayer& files, fs::path const& path, RestoreJournal const& journal)
{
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
    auto journal = json::read_text<RestoreJournal>(**text);
    if (!journal)
        return fail("纯净基线恢复日志无法解析：{}（{}）", path.string(), journal.error());
    return std::optional<RestoreJournal>(std::move(*journal));
}

bool is_mount(RestoreSwap const& swap, fs::path const& path)
{
    return std::ranges::find(swap.mounts, path.string()) != swap.mounts.end();
}

// A folder on the way from the target to one of its mount points.
bool holds_mount(RestoreSwap const& swap, fs::path const& path)
{
    auto prefix = path.string() + "/";
    return std::ranges::any_of(swap.mounts, [&](std::string const& mount) { return mount.starts_with(prefix); });
}

// What a folder tree holds, by the names a user knows it by.
struct TreeListing {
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
    std::ranges::sort(*names);
    for (auto const& name : *names) {
        auto path = folder / name;
        auto info = files.lstat(path);
        if (!info)
            return failed(info.error());
        auto named = shown + "/" + name;
        if (info->device != device) {
            into.mounts.push_back(path.string());
        } else if (info->type == FileType::Directory) {
            into.folders.push_back(named);
            TRY(list_tree(files, path, device, named, into));
        } else {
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
    for (auto const& name : *names) {
        auto source = from / name;
        auto target = to / name;
        if (is_mount(swap, target)) {
            logger()->warn("pure baseline kept a mount point: path={}", log::outside(target.string()));
            continue;
        }
        if (holds_mount(swap, target)) {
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
    if (TRY(look(files, swap.trash))) {
        TRY(remove_if_there(files, target));
        if (auto back = files.rename_no_replace(swap.trash, target); !back)
            return failed(back.error());
    } else if (!swap.had_current) {
        TRY(remove_if_there(files, target));
    }
    for (auto it = swap.made_dirs.rbegin(); it != swap.made_dirs.rend(); ++it)
        (void)files.rmdir(*it);
    return {};
}

Result<void> undo_restore(FileLayer& files, RestoreJournal const& journal)
{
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

// A copy no baseline depends on any more.
void remove_leftover(FileLayer& files, fs::path const& path)
{
    if (auto removed = remove_tree(files, path); !removed)
        logger()->warn("pure baseline leftover kept: path={}, error={}", log::outside(path.string()),
            log::outside(removed.error()));
}

Result<void> settle_restore_journal(FileLayer& files, fs::path const& path)
{
    // What a journal write cut off leaves; the journal itself is whole or absent.
    (void)files.unlink(temp_path_for(path));
    auto journal = TRY(read_journal(path));
    if (!journal)
        return {};
    if (journal->committed) {
        logger()->info("pure baseline restore finished: game_id={}", log::outside(journal->game_id));
        if (!finish_restore(files, *journal))
            return {};
    } else {
        logger()->warn("pure baseline restore undone: game_id={}, folders={}", log::outside(journal->game_id),
            journal->swaps.size());
        TRY(undo_restore(files, *journal));
    }
    if (auto removed = files.unlink(path); !removed && !is_missing(removed.error()))
        return failed(removed.error());
    return {};
}

// The folders above `target` that do not exist yet, outermost first.
Result<std::vector<std::string>> missing_parents(FileLayer& files, fs::path const& target)
{
    std::vector<std::string> missing;
    for (auto current = normal(target).parent_path(); !current.empty(); current = current.parent_path()) {
        if (TRY(look(files, current)))
            break;
        missing.insert(missing.begin(), current.string());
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
        auto where = TRY(check_rule_folder(context, game, root, {entry.id, entry.relative_path, entry.mode}));
        CheckedRule rule {std::move(where.rule), std::move(where.folder), std::nullopt, false};
        if (rule.rule.mode == "snapshot") {
            if (!entry.source_existed) {
                rule.stays_absent = true;
            } else {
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
    if (rule.cache) {
        if (auto made = files.mkdir(swap.fresh, 0777); !made)
            return failed(made.error());
        TRY(copy_tree_as_is(files, *rule.cache, swap.fresh));
    }
    if (auto made = files.mkdir(swap.trash, 0777); !made)
        return failed(made.error());
    TRY(move_around_mounts(files, target, swap.trash, swap));
    swap.moved_aside = true;
    TRY(note());
    if (rule.cache)
        TRY(merge_around_mounts(files, swap.fresh, target, swap));
    return {};
}

Result<void> apply_swap(FileLayer& files, CheckedRule const& rule, RestoreSwap const& swap)
{
    fs::path target(swap.target);
    if (TRY(look(files, target))) {
        if (auto moved = files.rename_no_replace(target, swap.trash); !moved)
            return failed(moved.error());
    }
    if (rule.stays_absent)
        return {};
    TRY(make_dirs(files, target.parent_path()));
    if (!rule.cache) {
        if (auto made = files.mkdir(target, 0777); !made)
            return failed(made.error());
        return {};
    }
    if (auto made = files.mkdir(swap.fresh, 0777); !made)
        return failed(made.error());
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
    swap.trash = (target.parent_path() / fmt::format(".{}.korvel-trash-{}-{}", name, stamp, index)).string();
    swap.fresh = (target.parent_path() / fmt::format(".{}.korvel-new-{}-{}", name, stamp, index)).string();
    auto current = TRY(look(files, target));
    swap.had_current = current.has_value();
    report.rule = rule.rule.relative_path;
    if (current && current->type == FileType::Directory) {
        TRY(list_tree(files, target, current->device, report.rule, report.removed));
        swap.mounts = report.removed.mounts;
    } else if (current) {
        report.removed.files.push_back(report.rule);
    }
    if (rule.cache) {
        if (auto cache = TRY(look(files, *rule.cache)))
            TRY(list_tree(files, *rule.cache, cache->device, report.rule, report.restored));
    }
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
    TRY(write_journal(files, journal_path, journal));
    auto swapped = [&]() -> Result<void> {
        for (std::size_t i = 0; i < rules.size(); ++i) {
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
        TRY(sync_below(files, root));
        journal.committed = true;
        auto written = write_journal(files, journal_path, journal);
        if (!written) {
            // Renamed into place and only its folder's sync failed: it counts as written.
            auto on_disk = read_journal(journal_path);
            if (on_disk && *on_disk && (*on_disk)->committed)
                return {};
        }
        return written;
    }();
    if (!swapped) {
        if (auto undone = undo_restore(files, journal); !undone) {
            logger()->error("pure baseline restore undo failed: game_id={}, error={}", log::outside(game_id),
                log::outside(undone.error()));
            return fail_text(swapped.error());
        }
        if (auto removed = files.unlink(journal_path); !removed)
            logger()->warn("pure baseline restore journal left: path={}", log::outside(journal_path.string()));
        return fail_text(swapped.error());
    }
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
    logger()->info("pure baseline rule restored: rule={}, removed={}, restored={}, kept_mounts={}",
        log::outside(report.rule), log::outside(fmt::format("{}", fmt::join(gone, ", "))),
        log::outside(fmt::format("{}", fmt::join(back, ", "))),
        log::outside(fmt::format("{}", fmt::join(removed.mounts, ", "))));
    return line;
}

}

std::string baseline_path_key(fs::path const& path)
{
    auto text = trim_text(path.string());
    std::ranges::replace(text, '\\', '/');
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return ascii_lower(text);
}

Result<void> check_baseline_target_allowed(
    storage::StorageContext const& context, model::GameView const& game, fs::path const& folder)
{
    for (auto const& form : {normal(folder), resolved(folder)})
        TRY(games::check_baseline_folder_protected(context, form, folder.string()));
    std::vector<ProtectedPlace> places;
    if (auto root = storage::resolve_storage_root(context)) {
        places.push_back({"管理器的数据目录", *root});
        places.push_back({"管理器的备份目录", *root / "mod-replacements"});
        places.push_back({"管理器的纯净基线缓存", *root / kPureBaselinesFolder});
    }
    if (game.mods_dir && !is_blank(*game.mods_dir))
        places.push_back({"这个游戏的 MOD 库", fs::path(trim_text(*game.mods_dir))});
    if (context.executable_dir) {
        if (auto program = context.executable_dir())
            places.push_back({"管理器的程序目录", *program});
    }
    if (game.install_dir && !is_blank(*game.install_dir))
        places.push_back({"游戏根目录", fs::path(*game.install_dir), true});
    for (auto const& place : places) {
        for (auto const& form : {normal(folder), resolved(folder)})
            TRY(check_against(form, folder, place));
    }
    return {};
}

Result<fs::path> require_game_root_dir(FileLayer& files, model::GameView const& game)
{
    if (!game.install_dir)
        return fail_text("当前游戏还没有配置游戏根目录。");
    fs::path root(*game.install_dir);
    auto info = files.stat(root);
    if (!info || info->type != FileType::Directory)
        return fail_text("游戏根目录不存在，无法建立或恢复纯净基线。");
    return root;
}

Result<fs::path> pure_baseline_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    auto name = TRY(validate_file_name(game_id));
    return root / kPureBaselinesFolder / name;
}

std::size_t count_snapshot_rules(std::vector<model::PureBaselineManifestRule> const& rules)
{
    return static_cast<std::size_t>(std::ranges::count(rules, std::string_view("snapshot"), &model::PureBaselineManifestRule::mode));
}

Result<model::MessageResult> establish_pure_baseline(
    storage::StorageContext const& context, model::GameView const& game)
{
    auto& files = *context.files;
    auto root = TRY(require_game_root_dir(files, game));
    auto rules = TRY(storage::get_import_rules(context, game.id)).pure_baseline_rules;
    if (rules.empty())
        return fail_text("请先在“游戏配置 → 建立纯净基线”中添加至少一个目录规则。");
    TRY(refuse_deployed_mods(context, game));
    auto names = TRY(baseline_names(context, game.id));
    TRY(settle_pure_baseline(context, game.id));
    if (names.folder.empty())
        return fail_text("无法创建纯净基线缓存目录。");
    TRY(make_dirs(files, names.folder));
    auto staging = names.staging(unix_now_secs());
    TRY(remove_if_there(files, staging));
    TRY(make_dirs(files, staging));
    auto manifest = write_snapshot(context, game, rules, root, staging);
    if (!manifest) {
        (void)remove_if_there(files, staging);
        return fail_text(manifest.error());
    }
    if (auto swapped = swap_in(files, names, staging); !swapped) {
        (void)remove_if_there(files, staging);
        return fail_text(swapped.error());
    }
    model::MessageResult answer;
    answer.message = fmt::format(
        "已建立纯净基线：{} 条目录规则，其中 {} 条完整缓存。", manifest->rules.size(), count_snapshot_rules(manifest->rules));
    answer.path = names.baseline().string();
    return answer;
}

Result<model::MessageResult> restore_pure_baseline(
    storage::StorageContext const& context, model::GameView const& game)
{
    auto& files = *context.files;
    auto root = TRY(require_game_root_dir(files, game));
    auto names = TRY(baseline_names(context, game.id));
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
    auto rules = TRY(check_restore_rules(context, game, *manifest, root, baseline));

    std::optional<std::string> environment;
    if (game.mods_dir && !is_blank(*game.mods_dir) && files.stat(fs::path(trim_text(*game.mods_dir))))
        environment = TRY(restore_game_environment(context, game)).message;
    RootedFiles rooted(files, baseline_roots(root, game));
    auto reports = TRY(swap_folders(rooted, names.journal(), root, rules, game.id));

    model::MessageResult answer;
    answer.message = fmt::format("已恢复纯净化：{} 个目录已强制还原。", manifest->rules.size());
    if (environment)
        answer.message += fmt::format(" {}", *environment);
    for (auto const& report : reports)
        answer.message.append(1, '\n').append(report_line(report));
    answer.path = root.string();
    return answer;
}

namespace {

void add_folders_below(FileLayer& files, fs::path const& snapshot, fs::path const& folder,
    std::vector<fs::path>& known)
{
    auto names = files.read_dir(snapshot);
    if (!names)
        return;
    for (auto const& name : *names) {
        if (auto info = files.lstat(snapshot / name); info && info->type == FileType::Directory) {
            known.push_back(folder / name);
            add_folders_below(files, snapshot / name, folder / name, known);
        }
    }
}

}

std::vector<fs::path> baseline_known_folders(storage::StorageContext const& context, model::GameView const& game)
{
    std::vector<fs::path> known;
    auto& files = *context.files;
    auto baseline = pure_baseline_dir(context, game.id);
    if (!baseline || !game.install_dir)
        return known;
    auto text = read_file_if_exists(*baseline / kBaselineManifestName);
    if (!text || !*text)
        return known;
    auto manifest = model::read_pure_baseline_manifest(**text);
    if (!manifest)
        return known;
    auto roots = games::baseline_rule_roots(*game.install_dir, game.saves_dir);
    for (auto const& rule : manifest->rules) {
        auto where = games::baseline_rule_folder({rule.id, rule.relative_path, rule.mode}, roots);
        if (!where || !rule.source_existed)
            continue;
        known.push_back(where->folder);
        if (rule.snapshot_dir && !normalize_rel_path(*rule.snapshot_dir).empty())
            add_folders_below(files, *baseline / fs::path(normalize_rel_path(*rule.snapshot_dir)), where->folder, known);
    }
    return known;
}

Result<void> settle_pure_baseline(storage::StorageContext const& context, std::string_view game_id)
{
    auto& files = *context.files;
    auto names = baseline_names(context, game_id);
    // Without a store or a usable id there is no baseline to settle.
    if (!names || !files.lstat(names->folder))
        return {};
    TRY(settle_restore_journal(files, names->journal()));
    if (TRY(look(files, names->previous()))) {
        if (TRY(look(files, names->baseline()))) {
            remove_leftover(files, names->previous());
        } else if (auto back = files.rename_no_replace(names->previous(), names->baseline()); !back) {
            return failed(back.error());
        }
    }
    auto entries = files.read_dir(names->folder);
    if (!entries)
        return failed(entries.error());
    for (auto const& entry : *entries) {
        if (is_staging_of(entry, *names))
            remove_leftover(files, names->folder / entry);
    }
    return {};
}

std::vector<std::string> settle_pure_baselines(storage::StorageContext const& context)
{
    std::vector<std::string> failures;
    auto root = storage::resolve_storage_root(context);
    if (!root)
        return failures;
    auto entries = context.files->read_dir(*root / kPureBaselinesFolder);
    if (!entries)
        return failures;
    std::vector<std::string> games;
    for (auto const& entry : *entries) {
        std::string_view name = entry;
        if (!name.starts_with('.'))
            continue;
        name.remove_prefix(1);
        std::optional<std::string_view> game;
        if (name.ends_with("-restore.json"))
            game = name.substr(0, name.size() - std::string_view("-restore.json").size());
        else if (name.ends_with(".old"))
            game = name.substr(0, name.size() - 4);
        else if (auto at = name.rfind("-staging-"); at != std::string_view::npos)
            game = name.substr(0, at);
        if (game && !game->empty() && std::ranges::find(games, *game) == games.end())
            games.emplace_back(*game);
    }
    for (auto const& game_id : games) {
        auto settled = storage::with_game_write_lock(
            game_id, "settle_pure_baseline", [&] { return settle_pure_baseline(context, game_id); });
        if (!settled) {
            logger()->error("pure baseline left unsettled: game_id={}, error={}", log::outside(game_id),
                log::outside(settled.error()));
            failures.push_back(settled.error());
        }
    }
    return failures;
}

}
