/*
 * Installs and removes a mod's pak files under sequence numbers in the folders the game's rules
 * name. Enabling checks the rules and folders, deletes the files of the mod's previous run,
 * chooses the new names, writes a journal, places the files and records them in the assignment
 * map. Uninstalling shares the checks and the deletion step, then forgets the map entry. Both
 * return false, before any pak file is touched, when the regular route is to carry on. The journal
 * has to be written before the first folder or file is made and removed only after the map is
 * updated.
 */
#include "deploy/pak_route.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_tree.h"
#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "deploy/deploy_journal.h"
#include "deploy/enable.h"
#include "deploy/install_modes.h"
#include "deploy/pak_names.h"
#include "deploy/placement.h"
#include "deploy/file_steps.h"
#include "storage/import_rules_store.h"

namespace korvel::deploy {

namespace fs = std::filesystem;

namespace {

// A blank target means the install folder. Joining an absolute target replaces the install folder
// altogether, so callers pass the result to allowed.check before using it.
fs::path rule_folder(fs::path const& install_dir, model::PakSequenceRule const& rule)
{
    auto folder = trim_text(rule.target_dir);
    return folder.empty() ? install_dir : install_dir / folder;
}

// The regular files below the mod folder (links not followed), each with its
// path relative to the folder.
std::vector<fs::path> mod_files_of(fs::path const& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code type_error;
        // The link test comes first because is_regular_file follows links and would accept a link
        // to a regular file.
        if (it->is_symlink(type_error) || !it->is_regular_file(type_error))
            continue;
        found.push_back(it->path());
    }
    return found;
}

std::string patterns_text(std::vector<model::PakSequenceRule> const& rules)
{
    std::string text = "[";
    for (std::size_t i = 0; i < rules.size(); ++i)
        text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", rules[i].pattern);
    return text + "]";
}

// One file to place, fully decided before anything is written. The name and number serve the log
// line; placing uses only the two paths.
struct PakPlacement {
    fs::path source;
    fs::path target;
    std::string name;
    std::uint32_t number = 0;
};

}

Result<std::optional<std::vector<model::PakSequenceRule>>> load_pak_sequence_rules(
    storage::StorageContext const& context, std::string_view game_id)
{
    auto rules = TRY(storage::get_import_rules(context, game_id));
    if (rules.pak_sequence_rules.empty())
        return std::nullopt;
    // The parsed templates are dropped, as this pass only finds bad ones early. One bad template
    // fails the call even if its rule would match nothing in the mod.
    for (auto const& rule : rules.pak_sequence_rules) {
        if (auto parsed = parse_pak_name_template(rule.name_template); !parsed)
            return fail("pak 序列规则配置有误：{}", parsed.error());
    }
    return std::optional(rules.pak_sequence_rules);
}

// Can be repeated after a run that stopped midway, since names already gone are passed over. The
// first failure returns with earlier files already deleted, so callers change the map only after
// this succeeds.
Result<void> remove_assigned_pak_files(FileLayer& files, fs::path const& install_dir,
    std::vector<model::PakSequenceRule> const& rules, std::vector<RecordedPakFile> const& recorded,
    std::span<fs::path const> mod_files)
{
    for (auto const& file : recorded) {
        std::vector<fs::path> candidates;
        if (file.folder) {
            candidates.push_back(file.folder->empty() ? install_dir / file.name : install_dir / *file.folder / file.name);
        } else {
            // Two rules with the same folder give the same candidate twice; once the first is
            // deleted, the second finds nothing there and is skipped.
            for (auto const& rule : rules)
                candidates.push_back(rule_folder(install_dir, rule) / file.name);
        }
        for (auto const& candidate : candidates) {
            if (!files.stat(candidate))
                continue;
            auto ours = pak_file_may_be_deleted(files, candidate, mod_files);
            if (!ours)
                return fail("清理 {} 失败：{}", candidate.string(), ours.error());
            // A file that is no longer the mod's own does not stop the run: it stays on disk with
            // a warning and the remaining names are still handled.
            if (!*ours) {
                logger()->warn("[pak] 记录中的文件已不是本模组的文件，保留：{}", log::outside(candidate.string()));
                continue;
            }
            if (auto removed = files.unlink(candidate); !removed)
                return fail("清理 {} 失败：{}", candidate.string(), os_error_text(removed.error()));
            logger()->info("[pak] 已删除 {}", log::outside(candidate.string()));
        }
    }
    return {};
}

Result<bool> enable_pak_route(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& mods_dir, std::string const& file_name)
{
    auto& files = *context.files;
    auto rules = TRY(load_pak_sequence_rules(context, game.id));
    if (!rules)
        return false;
    fs::path mod_path = mods_dir / file_name;
    std::error_code error;
    std::vector<fs::path> mod_files;
    // The status is taken without following links, so a mod path that is a plain file or a link
    // leaves the list empty, and the route then does not apply.
    if (fs::is_directory(fs::symlink_status(mod_path, error)))
        mod_files = mod_files_of(mod_path);
    auto matches_any = [&](fs::path const& path) {
        auto name = path.filename().string();
        return std::ranges::any_of(*rules, [&](auto const& rule) { return pak_pattern_matches(name, rule.pattern); });
    };
    if (std::ranges::none_of(mod_files, matches_any)) {
        logger()->info("[pak] {} 里没有命中 {} 的文件，本次改走常规安装流程", log::outside(file_name),
            log::outside(patterns_text(*rules)));
        return false;
    }
    // Asked only once a file has matched, so a mod without pak files goes on to the regular route
    // even when no install folder is set.
    if (!game.install_dir || is_blank(*game.install_dir))
        return fail_text("当前游戏还没有配置安装目录，无法定位 pak 的目标位置。");
    fs::path install_dir(trim_text(*game.install_dir));

    // A rule folder that climbs out of the game ("../..") is refused like any target.
    auto all_rules = TRY(storage::get_import_rules(context, game.id));
    auto allowed = TRY(allowed_targets(context, game, mods_dir, all_rules, model::SidecarModMetadata {}));
    // Rules that match nothing in this mod are checked too, because names recorded without a
    // folder are searched for, and deleted, in every rule folder.
    for (auto const& rule : *rules)
        TRY(allowed.check(rule_folder(install_dir, rule)));

    auto map = TRY(read_pak_assignments(context));
    // Looked up before the deletion below, so a failure here leaves the mod's earlier files in
    // place.
    auto mode = TRY(lookup_install_mode(context, game.id, file_name));
    // The old files go before numbers are chosen, so they do not push the count up. If the mod
    // held 004 and 005 above another mod's 003, its new files start at 004 again.
    TRY(remove_assigned_pak_files(files, install_dir, *rules, recorded_pak_files(map, game.id, file_name), mod_files));
    if (!fs::exists(mod_path, error))
        return fail("模组目录不存在：{}", mod_path.string());

    // Every new name is chosen before anything is placed, so the journal can list them.
    std::vector<PakPlacement> placements;
    std::vector<std::string> values;
    std::vector<std::string> created;
    for (auto const& rule : *rules) {
        auto name_template = TRY(parse_pak_name_template(rule.name_template));
        auto folder = rule_folder(install_dir, rule);
        std::vector<fs::path> matching;
        // Each rule goes through the whole list, so a file that matches two rules is placed once
        // for each.
        for (auto const& path : mod_files) {
            if (pak_pattern_matches(path.filename().string(), rule.pattern))
                matching.push_back(path);
        }
        if (matching.empty())
            continue;
        // Directory listings come in no fixed order; sorting by path makes the numbering
        // repeatable, with "a/x.pak" numbered before "b/x.pak".
        std::ranges::sort(matching);
        for (auto missing = folder; !missing.empty() && !files.lstat(missing); missing = missing.parent_path()) {
            if (std::ranges::find(created, missing.string()) == created.end())
                created.insert(created.begin(), missing.string());
            // The root is its own parent, so without this the walk would not end if even the root
            // could not be examined.
            if (missing == missing.parent_path())
                break;
        }
        // Numbering goes on from the highest name that fits and fills no gaps: with 001 and 004 in
        // the folder, the next two files get 005 and 006.
        std::uint32_t number = max_existing_pak_number(folder, name_template);
        for (auto const& source : matching) {
            ++number;
            auto name = format_pak_name(name_template, number);
            auto target = folder / name;
            // A link counts as taken even when it points nowhere. No new file has been placed yet,
            // so a plain return is enough here.
            if (path_exists_no_follow(files, target))
                return fail("目标文件名已被占用：{}（编号计算可能出错）", target.string());
            placements.push_back({source, target, name, number});
            // The folder is trimmed as in rule_folder, so the record names the place the file
            // really goes to.
            values.push_back(pak_assignment_value(trim_text(rule.target_dir), name));
        }
    }

    DeployJournal journal;
    journal.operation = fmt::format("pak-{}-{}", game.id, file_name);
    journal.game_id = game.id;
    journal.mods_dir = mods_dir.string();
    journal.mod_key = file_name;
    journal.file_name = file_name;
    journal.pak_values = values;
    journal.created_dirs = created;
    for (auto const& placement : placements)
        journal.targets.push_back({TargetKind::New, placement.target.string(), placement.source.string(), {}, {}, {}, {}, {}, {}, {}});
    auto journal_path = TRY(deploy_journal_path(context, game.id));
    // From here until the map is updated, the journal is the only lasting account of the new
    // folders and files, so it must be written before the first mkdir.
    TRY(write_deploy_journal(files, journal_path, journal));
    // Failures after the journal is written and before the map is updated leave through here. If
    // the undo fails, the journal is kept, as it still lists what may be left behind. The caller
    // gets the original error either way; the undo's own error goes only to the log.
    auto abandon = [&](std::string text) -> Failure {
        if (auto undone = undo_deployment(files, journal); !undone) {
            logger()->error("[pak] undo failed: game_id={}, mod={}, error={}", log::outside(game.id),
                log::outside(file_name), log::outside(undone.error()));
            return fail_text(std::move(text));
        }
        (void)remove_deploy_journal(files, journal_path);
        return fail_text(std::move(text));
    };

    for (auto const& folder : created) {
        // A folder that has appeared since the names were chosen is accepted as it is.
        if (auto made = files.mkdir(folder, 0777); !made && made.error() != std::errc::file_exists)
            return abandon(fmt::format("创建目标目录失败：{}", os_error_text(made.error())));
    }
    SyncBatch sync;
    for (auto const& placement : placements) {
        auto placed = place_deploy_file(files, mode, placement.source, placement.target, sync);
        if (!placed)
            return abandon(
                fmt::format("写入 {} → {} 失败：{}", placement.source.string(), placement.target.string(), placed.error()));
        logger()->info("[pak] {} → {}（编号 {}）", log::outside(placement.source.string()),
            log::outside(placement.name), placement.number);
    }
    // Flushed once for all placements and before the map is written, so a failed flush is undone
    // while the map still has its old entry.
    if (auto synced = sync.flush(files); !synced)
        return abandon(synced.error());
    // Edits the map handed in by the update, not the copy read earlier, which another deployment
    // may have outdated. Forgetting comes first because it also drops an older-form entry, which
    // recording under the new key would leave behind.
    auto recorded = update_pak_assignments(context, [&](PakAssignmentMap& current) -> Result<void> {
        forget_mod_pak_files(current, game.id, file_name);
        record_mod_pak_files(current, game.id, file_name, values);
        return {};
    });
    if (!recorded)
        return abandon(recorded.error());
    // Files and map already agree at this point, so a journal that cannot be removed is only
    // warned about and the enable still succeeds.
    if (auto removed = remove_deploy_journal(files, journal_path); !removed)
        logger()->warn("deploy journal left behind: path={}, error={}", log::outside(journal_path.string()),
            log::outside(removed.error()));
    logger()->info("[pak] 安装完成 game={} mod={}", log::outside(game.id), log::outside(file_name));
    return true;
}

}

namespace korvel::deploy {

// The record decides here, not the patterns: a mod whose present files no longer match a rule is
// still uninstalled by its recorded names, as long as the game has pak rules.
Result<bool> uninstall_pak_route(storage::StorageContext const& context, model::GameView const& game,
    fs::path const& mods_dir, std::string const& file_name)
{
    auto& files = *context.files;
    auto rules = TRY(load_pak_sequence_rules(context, game.id));
    if (!rules)
        return false;
    auto map = TRY(read_pak_assignments(context));
    auto recorded = recorded_pak_files(map, game.id, file_name);
    if (recorded.empty()) {
        logger()->info("[pak] {} 没有 pak 占用记录（当初走的是常规流程），改走常规卸载", log::outside(file_name));
        return false;
    }
    if (!game.install_dir || is_blank(*game.install_dir))
        return fail_text("当前游戏还没有配置安装目录。");
    fs::path install_dir(trim_text(*game.install_dir));
    auto all_rules = TRY(storage::get_import_rules(context, game.id));
    auto allowed = TRY(allowed_targets(context, game, mods_dir, all_rules, model::SidecarModMetadata {}));
    for (auto const& rule : *rules)
        TRY(allowed.check(rule_folder(install_dir, rule)));
    fs::path mod_path = mods_dir / file_name;
    std::error_code error;
    std::vector<fs::path> mod_files;
    // These files are what vouches for the recorded ones. When the mod folder is missing the list
    // is empty, and pak_file_may_be_deleted then answers false, so files still on disk are kept.
    if (fs::is_directory(fs::symlink_status(mod_path, error)))
        mod_files = mod_files_of(mod_path);
    // The files first, then the map: a run cut off in between leaves names
    // whose files are gone, which the retry finds missing and forgets.
    TRY(remove_assigned_pak_files(files, install_dir, *rules, recorded, mod_files));
    // If this fails, the deletions above stand and the error is returned; the entry stays in the
    // map, so a retry takes this route again.
    TRY(update_pak_assignments(context, [&](PakAssignmentMap& current) -> Result<void> {
        forget_mod_pak_files(current, game.id, file_name);
        return {};
    }));
    logger()->info("[pak] 卸载完成 game={} mod={} 删除={}", log::outside(game.id), log::outside(file_name),
        recorded.size());
    return true;
}

}
