/*
 * Builds a game's baseline in the store and puts right what a cut-off run left behind.
 * Establishing settles old remains first, checks the rules against the folders as they are now,
 * fills a staging folder with snapshots and a manifest, and swaps it in by renames. Settling works
 * out how far an earlier run came from the names lying beside the baseline, so it needs no memory
 * of that run. Both count on the game's write lock, without which one run could remove the staging
 * folder another is still filling. The stored manifest is also read back to tell which folders the
 * game had before any deployment.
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

// Links are recreated as links, so the copy does not wander out of the tree through one. A skipped
// special file is logged and does not fail the copy, so success does not mean that every entry was
// taken.
Result<void> copy_tree_as_is(FileLayer& files, fs::path const& from, fs::path const& to)
{
    TreeCopyPolicy const policy {
        .links = TreeCopyPolicy::Links::Recreate,
        // Sockets and device nodes belong to whatever runs, not to the game's files.
        .specials = TreeCopyPolicy::Specials::Skip,
        .left_out = [](fs::path const& entry, FileType) {
            logger()->warn("pure baseline skipped special file: path={}", log::outside(entry.string()));
        },
    };
    return copy_folder_tree(files, from, to, policy);
}

// Everything written below `folder` made durable at once.
Result<void> sync_below(FileLayer& files, fs::path const& folder)
{
    // The folder serves as a handle on its file system: the sync covers that whole file system,
    // which saves an fsync for every copied file.
    auto handle = open_file(files, folder, OpenFor::Folder);
    if (!handle)
        return failed(handle.error());
    if (auto synced = files.sync_file_system(handle->get()); !synced)
        return failed(synced.error());
    return {};
}

Result<void> remove_if_there(FileLayer& files, fs::path const& path)
{
    // A look that fails is answered as an error and not taken for absence; an empty answer alone
    // means there is nothing to remove.
    if (!TRY(look(files, path)))
        return {};
    return remove_tree(files, path);
}

Result<BaselineNames> baseline_names(storage::StorageContext const& context, std::string_view game_id)
{
    auto dir = TRY(pure_baseline_dir(context, game_id));
    // The baseline's path is split into its parent and its own name, so staging, `.old` and
    // journal names are formed beside it and a swap stays a rename within one folder.
    return BaselineNames {dir.parent_path(), file_name_str(dir).value_or(std::string())};
}

// A rule checked as a save checks it, held to the game's folders, its folder
// kept from the protected places and reached from its root without a link.
Result<RuleFolder> check_rule_folder(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& install, model::PureBaselineRule const& rule)
{
    auto valid = TRY(games::validate_pure_baseline_rules({rule}));
    // Validation may answer an empty list without failing, and the front() further down needs an
    // entry.
    if (valid.empty())
        return fail_text("纯净基线规则无效。");
    auto roots = games::baseline_rule_roots(install.string(), game.saves_dir);
    auto placed = TRY(games::place_pure_baseline_rules(std::move(valid), roots));
    auto where = TRY(games::baseline_rule_folder(placed.front(), roots));
    TRY(check_baseline_target_allowed(context, game, where.folder));
    // Rules below the install folder skip this step and so do not load the user's games.
    if (roots.saves && where.root == *roots.saves) {
        // A saves folder stored before it was checked stops every rule in it.
        auto const games = TRY(storage::load_user_games(context));
        TRY(games::check_rule_in_saves_folder(context, {game.id, install.string(), games}, where, roots));
    }
    TRY(games::check_no_link_to_baseline_folder(*context.files, where));
    return RuleFolder {std::move(placed.front()), std::move(where.root), std::move(where.folder)};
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

namespace {

constexpr std::string_view kNotAFolder = "纯净基线规则目标不是文件夹：{}";

// The path with the links of its existing part resolved.
fs::path resolved(fs::path const& path)
{
    // When the path cannot be resolved the lexical form stands in, so the caller still has
    // something to compare.
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    return error ? normal(path) : normal(real);
}

// One place a rule folder must keep away from, with the label its refusal shows.
struct ProtectedPlace {
    std::string_view label;
    fs::path place;
    // Inside it is allowed (the install folder); equal and containing are not.
    bool inside_allowed = false;
};

// The place is tried as written and resolved, and the caller does the same with the candidate, so
// a link on either side is seen through. Keys are compared, which makes the test blind to ASCII
// case.
Result<void> check_against(fs::path const& candidate, fs::path const& shown, ProtectedPlace const& place)
{
    for (auto const& form : {normal(place.place), resolved(place.place)}) {
        auto key = baseline_path_key(form);
        // The root "/" has an empty key. With it, `key + "/"` would be "/" and every absolute
        // candidate would count as lying inside.
        if (key.empty())
            continue;
        auto own = baseline_path_key(candidate);
        // With the place "/data/store", the candidates "/data/store" and "/data/store/x" are
        // refused here and "/data" by the next test. The added slash lets "/data/store2" pass.
        if (own == key || (!place.inside_allowed && own.starts_with(key + "/")))
            return fail("纯净基线不能指向{}：{}", place.label, shown.string());
        if (key.starts_with(own + "/"))
            return fail("纯净基线不能包含{}：{}", place.label, shown.string());
    }
    return {};
}

Result<void> write_new_file(FileLayer& files, fs::path const& path, std::string_view content)
{
    auto handle = open_file(files, path, OpenFor::NewFile, 0666);
    if (!handle)
        return failed(handle.error());
    // Each step runs only if the one before succeeded, and `written` carries the first error. The
    // close is explicit so that its failure is reported too. A half-written file stays behind;
    // establishing drops the whole staging folder then.
    auto written = files.write(handle->get(), content);
    if (written)
        written = files.fsync(handle->get());
    if (written)
        written = handle->close();
    if (!written)
        return failed(written.error());
    return {};
}

bool is_staging_of(std::string_view name, BaselineNames const& names)
{
    auto prefix = names.staging_prefix();
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    // Only digits may follow the prefix. With the prefix ".a-staging-", the name ".a-staging-17"
    // matches, while ".a-staging-b-staging-17", which belongs to a game called "a-staging-b", does
    // not.
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

// Any trace of a deployment counts, not just the enabled flag: a disabled mod that still records a
// target, a backup, a replaced root or a created folder may have left the game's folders changed,
// and a snapshot would keep that change as pure.
bool is_deployed(model::SidecarModMetadata const& record)
{
    if (record.enabled.value_or(false) || !record.replaced_roots.empty() || !record.created_dirs.empty())
        return true;
    return std::ranges::any_of(record.installed_files,
        [](auto const& entry) { return entry.target_path.has_value() || entry.backup_path.has_value(); });
}

Result<void> refuse_deployed_mods(storage::StorageContext const& context, model::GameView const& game)
{
    // Without a mods folder there are no records to read, so nothing can be found deployed.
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
    // With 7 deployed mods the text gives the number 7, names the first 5 in sorted order and adds
    // " 等"; with 5 it names them all and adds nothing.
    for (std::size_t i = 0; i < keys.size() && i < 5; ++i)
        joined += (i == 0 ? "" : "、") + keys[i];
    return fail("检测到 {} 个管理器已部署的 MOD（{}{}）。请先点击“卸载所有MOD”，确认游戏目录干净后再建立纯净基线。",
        keys.size(), joined, keys.size() >= 6 ? " 等" : "");
}

// Fills staging rule by rule and answers the manifest it wrote. It stops at the first failure and
// leaves staging as it is, for the caller to remove.
Result<model::PureBaselineManifest> write_snapshot(storage::StorageContext const& context,
    model::GameView const& game, std::vector<model::PureBaselineRule> const& rules, fs::path const& root,
    fs::path const& staging)
{
    // Paths below the install and saves folders go through held descriptors; a path outside these
    // roots is passed on unchanged.
    RootedFiles files(*context.files, baseline_roots(root, game));
    model::PureBaselineManifest manifest;
    manifest.game_id = game.id;
    manifest.install_dir = root.string();
    std::size_t copies = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The rules were stored earlier, so each is checked again right before its folder is read;
        // the game's folders or links in them may have changed since.
        auto checked = TRY(check_rule_folder(context, game, root, rules[i]));
        auto const& rule = checked.rule;
        auto const& folder = checked.folder;
        auto here = TRY(look(files, folder));
        if (here && here->type == FileType::Symlink)
            return fail("纯净基线规则目标是符号链接，无法建立快照：{}", folder.string());
        if (here && here->type != FileType::Directory)
            return fail(kNotAFolder, folder.string());
        // Whether the folder existed is kept apart from its content, since an absent folder and an
        // empty one both end up with an empty snapshot.
        model::PureBaselineManifestRule entry {rule.id, rule.relative_path, rule.mode, here.has_value(), std::nullopt};
        if (rule.mode == "snapshot") {
            // The number is the rule's position among all rules, not among the snapshots: if only
            // the third rule takes a snapshot, it is still number 3.
            auto name = model::baseline_snapshot_dir(i + 1);
            auto const snapshot = staging / name;
            if (here) {
                // Only the parent is made here; the snapshot folder itself is left to the copy.
                TRY(make_dirs(files, snapshot.parent_path()));
                TRY(copy_tree_as_is(files, folder, snapshot));
                ++copies;
            } else {
                TRY(make_dirs(files, snapshot));
            }
            entry.snapshot_dir = name;
        }
        manifest.rules.push_back(std::move(entry));
    }
    manifest.created_unix = unix_now_secs();
    // The manifest is written after the snapshots it names, and all of it is synced before the
    // caller renames staging into place. Otherwise a crash could leave the baseline's name on data
    // that had not reached the disk.
    TRY(write_new_file(files, staging / kBaselineManifestName, model::write_pure_baseline_manifest(manifest)));
    TRY(sync_below(files, staging));
    logger()->info("pure baseline established: game_id={}, root={}, rules={}, snapshots={}", log::outside(game.id),
        log::outside(root.string()), manifest.rules.size(), copies);
    return manifest;
}

// A copy no baseline depends on any more.
void remove_leftover(FileLayer& files, fs::path const& path)
{
    // A failure is logged and not answered, because the leftover keeps its name and the next
    // settle tries again.
    if (auto removed = remove_tree(files, path); !removed)
        logger()->warn("pure baseline leftover kept: path={}, error={}", log::outside(path.string()),
            log::outside(removed.error()));
}

// Staging in place of the old baseline, which waits beside it as `.old`
// until the new one stands.
Result<void> swap_in(FileLayer& files, BaselineNames const& names, fs::path const& staging)
{
    auto baseline = names.baseline();
    auto previous = names.previous();
    bool had_old = TRY(look(files, baseline)).has_value();
    if (had_old) {
        // The rename below refuses an existing name, so `.old` must be free. It is cleared only
        // while a baseline stands, so it is not the last copy that goes.
        TRY(remove_if_there(files, previous));
        if (auto moved = files.rename_no_replace(baseline, previous); !moved)
            return failed(moved.error());
    }
    // Between the two renames the old baseline exists under `.old` alone. A run cut off here is
    // mended by the next settle, which renames it back.
    if (auto moved = files.rename_no_replace(staging, baseline); !moved) {
        // The old baseline goes back to its name. If that fails too, it stays as `.old` for the
        // next settle, and the caller still gets the error of the rename that failed first.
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

}

// " /Games/Foo/ " becomes "/games/foo", and "/" becomes the empty text, which callers must handle.
// The key is for comparing only and is not a path to open.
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
    // Both forms are checked, as the written one may look harmless while its links lead to a
    // protected place, or the other way round.
    for (auto const& form : {normal(folder), resolved(folder)})
        TRY(games::check_baseline_folder_protected(context, form, folder.string()));
    std::vector<ProtectedPlace> places;
    if (auto root = storage::resolve_storage_root(context)) {
        places.push_back({"管理器的数据目录", *root});
        // By name this folder and the next lie inside the data folder already. Their own entries
        // matter when one is a link leading elsewhere, since the resolved form is then checked as
        // well.
        places.push_back({"管理器的备份目录", *root / "mod-replacements"});
        places.push_back({"管理器的纯净基线缓存", *root / kPureBaselinesFolder});
    }
    if (game.mods_dir && !is_blank(*game.mods_dir))
        places.push_back({"这个游戏的 MOD 库", fs::path(trim_text(*game.mods_dir))});
    if (context.executable_dir) {
        if (auto program = context.executable_dir())
            places.push_back({"管理器的程序目录", *program});
    }
    // Rule folders normally lie inside the install folder, so only being equal to it or containing
    // it is refused.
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
    // stat follows links, so an install folder that is a link to a folder is accepted; the path is
    // answered as stored, not resolved.
    auto info = files.stat(root);
    if (!info || info->type != FileType::Directory)
        return fail_text("游戏根目录不存在，无法建立或恢复纯净基线。");
    return root;
}

Result<fs::path> pure_baseline_dir(storage::StorageContext const& context, std::string_view game_id)
{
    auto root = TRY(storage::resolve_storage_root(context));
    // The id becomes one component of the path, so it must pass as a file name before it is joined
    // to the store's folder.
    auto name = TRY(validate_file_name(game_id));
    return root / kPureBaselinesFolder / name;
}

// Counts by mode, so a snapshot rule whose folder was absent counts as well, unlike in the
// `copies` number that write_snapshot logs.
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
    // Refused before anything is changed: a snapshot taken now would hold the mods' files as if
    // they were the game's own.
    TRY(refuse_deployed_mods(context, game));
    auto names = TRY(baseline_names(context, game.id));
    // Settling first puts a stranded `.old` back under the baseline's name, so the swap further
    // down starts from a known state.
    TRY(settle_pure_baseline(context, game.id));
    if (names.folder.empty())
        return fail_text("无法创建纯净基线缓存目录。");
    TRY(make_dirs(files, names.folder));
    auto staging = names.staging(unix_now_secs());
    // Staging names are one second apart and settling merely logs what it could not remove, so
    // this name may be taken. Old content would mix with the new snapshot, hence a failure stops
    // here.
    TRY(remove_if_there(files, staging));
    TRY(make_dirs(files, staging));
    auto manifest = write_snapshot(context, game, rules, root, staging);
    // The old baseline has not been touched yet, so dropping staging is all the undoing needed.
    // The answer keeps the first error, whatever the removal does.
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

namespace {

// Walks the snapshot but notes the matching paths in the game: a snapshot holding a/b adds
// folder/a, then folder/a/b. lstat keeps links from counting as folders, and a folder that cannot
// be listed adds nothing below it.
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
    // The folders are worked out from the game's present install and saves folders, not from the
    // install folder the manifest recorded.
    auto roots = games::baseline_rule_roots(*game.install_dir, game.saves_dir);
    for (auto const& rule : manifest->rules) {
        auto where = games::baseline_rule_folder({rule.id, rule.relative_path, rule.mode}, roots);
        if (!where || !rule.source_existed)
            continue;
        known.push_back(where->folder);
        // An empty relative path would name the baseline folder itself, and every snapshot in it
        // would be listed below this one rule's folder.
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
    // The journal comes first; if it cannot be settled, the baseline and its siblings are left
    // untouched.
    TRY(settle_restore_journal(files, names->journal()));
    if (TRY(look(files, names->previous()))) {
        // With both names present the swap had succeeded and `.old` is spare. With `.old` alone
        // the run stopped between its two renames, and this is the only baseline there is.
        if (TRY(look(files, names->baseline()))) {
            remove_leftover(files, names->previous());
        } else if (auto back = files.rename_no_replace(names->previous(), names->baseline()); !back) {
            return failed(back.error());
        }
    }
    auto entries = files.read_dir(names->folder);
    if (!entries)
        return failed(entries.error());
    // The caller's lock means no establish is running, so a staging folder found now is stale.
    for (auto const& entry : *entries) {
        if (is_staging_of(entry, *names))
            remove_leftover(files, names->folder / entry);
    }
    return {};
}

// Finds the games by the names of their remains, then settles each under its own lock. A missing
// store or folder means there is nothing to do, and one game's failure does not stop the next.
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
        // ".g1-restore.json", ".g1.old" and ".g1-staging-17" all give "g1". The last "-staging-"
        // is the one cut at, so ".a-staging-b-staging-17" gives "a-staging-b".
        if (name.ends_with("-restore.json"))
            game = name.substr(0, name.size() - std::string_view("-restore.json").size());
        else if (name.ends_with(".old"))
            game = name.substr(0, name.size() - 4);
        else if (auto at = name.rfind("-staging-"); at != std::string_view::npos)
            game = name.substr(0, at);
        // One game may have left several remains; it is taken once, so it is settled once and
        // reports at most one failure.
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
