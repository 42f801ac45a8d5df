/*
 * Cleans up a game's import rules, checks that its baseline folders may be acted on, and stores
 * the result. save_import_rules is the full path: normalize_import_rules works on the text alone,
 * hold_baseline_rules then ties baseline rules to the game's folders, and the rules file is
 * updated last, so a refused rule leaves it untouched. Baseline checks run from text to disk:
 * shape, place below a root, protected folders, the saves folder's place, then links. Later steps
 * count on the form earlier ones produce, above all on ".." being refused already.
 */
#include "games/import_rules.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "games/paradox_games.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "games/game_view.h"
#include "platform/beneath.h"
#include "storage/import_rules_store.h"
#include "storage/game_registry.h"

namespace korvel::games {

namespace {

// Joins the known keys for error messages, in the form "a / b / c".
std::string paradox_key_list()
{
    std::string list;
    for (auto const& game : paradox_known_games()) {
        if (!list.empty())
            list += " / ";
        list += game.key;
    }
    return list;
}

// C:/mods and C:\mods count, as do paths with two leading slashes or backslashes. C:mods does not,
// since without a separator it is relative to the drive's current folder.
bool is_windows_absolute(std::string_view path)
{
    bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'
        && (path[2] == '/' || path[2] == '\\');
    bool unc = path.starts_with("\\\\") || path.starts_with("//");
    return drive || unc;
}

// Wider than is_windows_absolute: a single leading slash or backslash is enough.
bool is_absolute_text(std::string_view path)
{
    return path.starts_with('/') || path.starts_with('\\') || is_windows_absolute(path);
}

// The result holds extensions without leading dots and in lower case: " .PAK " becomes pak, with
// ext-pak as its id when none was given. Rules left without an extension are dropped, while a
// repeated one fails the whole list, since two targets for one extension would be ambiguous.
Result<std::vector<model::ImportExtensionRule>> normalize_extension_rules(std::vector<model::ImportExtensionRule> rules)
{
    std::vector<model::ImportExtensionRule> kept;
    std::unordered_set<std::string> seen;
    for (auto& rule : rules) {
        std::string extension = trim_text(rule.extension);
        auto first = extension.find_first_not_of('.');
        extension = first == std::string::npos ? std::string() : extension.substr(first);
        extension = ascii_lower(extension);
        // The path type comes first because the target's treatment depends on the normalized word.
        auto path_type = normalize_path_type(rule.path_type);
        auto target = normalize_rule_target_path(rule.target_dir, path_type);
        if (extension.empty())
            continue;
        if (!seen.insert(extension).second)
            return fail("扩展名规则重复：.{}", extension);
        auto id = trimmed_or_fallback(std::move(rule.id), "ext-" + extension);
        kept.push_back({std::move(id), std::move(extension), std::move(target), std::move(path_type)});
    }
    return kept;
}

// Names that differ only in ASCII letter case are duplicates and fail the list. The kept name has
// its own letter case; just the comparison key and the fallback id are lowered, so Mods gets
// folder-mods.
Result<std::vector<model::ImportFolderRule>> normalize_folder_rules(std::vector<model::ImportFolderRule> rules)
{
    std::vector<model::ImportFolderRule> kept;
    std::unordered_set<std::string> seen;
    for (auto& rule : rules) {
        auto name = trim_text(rule.folder_name);
        auto path_type = normalize_path_type(rule.path_type);
        auto target = normalize_rule_target_path(rule.target_dir, path_type);
        if (name.empty())
            continue;
        auto key = ascii_lower(name);
        if (!seen.insert(key).second)
            return fail("文件夹规则重复：{}", name);
        auto id = trimmed_or_fallback(std::move(rule.id), "folder-" + key);
        kept.push_back({std::move(id), std::move(name), std::move(target), std::move(path_type)});
    }
    return kept;
}

// Repeats are dropped without an error and the first one stays: these rules carry no target, so a
// second copy adds nothing.
std::vector<model::ImportSingleModArchiveRule> normalize_single_mod_rules(
    std::vector<model::ImportSingleModArchiveRule> rules)
{
    std::vector<model::ImportSingleModArchiveRule> kept;
    std::unordered_set<std::string> seen;
    for (auto& rule : rules) {
        auto pattern = normalize_rel_path_no_dot(rule.pattern);
        if (pattern.empty())
            continue;
        auto key = ascii_lower(pattern);
        if (!seen.insert(key).second)
            continue;
        auto id = trimmed_or_fallback(std::move(rule.id), "single-mod-" + key);
        kept.push_back({std::move(id), std::move(pattern)});
    }
    return kept;
}

// An enabled rule must name a known game. A disabled one is kept only when the user set it, which
// preserves a deliberate "off"; otherwise it becomes none. The key of a disabled rule is stored
// without being looked up.
Result<std::optional<model::ParadoxRule>> normalize_paradox_rule(std::optional<model::ParadoxRule> rule)
{
    if (!rule)
        return std::nullopt;
    auto key = lower_case(trim_text(rule->game_key));
    if (rule->enabled) {
        if (key.empty())
            return fail("P社 游戏模式需要选择具体游戏（{}）", paradox_key_list());
        if (!find_paradox_game(key))
            return fail("P社 游戏模式里的游戏标识无效：{}（可选：{}）", key, paradox_key_list());
        return model::ParadoxRule {true, key, rule->user_set};
    }
    if (rule->user_set)
        return model::ParadoxRule {false, key, true};
    return std::nullopt;
}

std::vector<model::PakSequenceRule> normalize_pak_rules(std::vector<model::PakSequenceRule> rules)
{
    std::vector<model::PakSequenceRule> kept;
    std::unordered_set<std::string> seen;
    std::size_t position = 0;
    for (auto& rule : rules) {
        // Counts incoming rules, dropped ones included: if the first of three is blank, the third
        // still gets pak-seq-3 as its fallback id.
        ++position;
        auto pattern = trim_text(rule.pattern);
        auto target = trim_text(rule.target_dir);
        auto name_template = trim_text(rule.name_template);
        if (name_template.empty() || pattern.empty())
            continue;
        // Two rules are the same when pattern, target and template all agree, ASCII case aside.
        // One pattern may therefore appear twice with different targets, and a blank target is
        // allowed.
        auto key = ascii_lower(pattern) + "|" + ascii_lower(target) + "|"
            + ascii_lower(name_template);
        if (!seen.insert(key).second)
            continue;
        auto id = trim_text(rule.id);
        if (id.empty())
            id = fmt::format("pak-seq-{}", position);
        kept.push_back({std::move(id), std::move(pattern), std::move(target), std::move(name_template)});
    }
    return kept;
}

}

// A value that is blank after trimming gives the fallback, so generated ids replace ids made of
// spaces too.
std::string trimmed_or_fallback(std::string value, std::string_view fallback)
{
    auto trimmed = trim_text(value);
    if (trimmed.empty())
        return std::string(fallback);
    return trimmed;
}

// Whatever is not "absolute" after trimming, a blank or misspelt word included, becomes
// "relative". Callers can thus compare the answer with plain ==.
std::string normalize_path_type(std::string_view text)
{
    return ascii_iequals(trim_text(text), "absolute") ? "absolute" : "relative";
}

// Erases just the star, so *.pak becomes .pak and the pattern keeps its dot.
std::string normalize_rel_path_no_dot(std::string_view text)
{
    auto normalized = normalize_rel_path(text);
    if (normalized.starts_with("*."))
        normalized.erase(0, 1);
    return normalized;
}

// The path stays absolute only when both the type and the text say so; an absolute type with a
// relative text is still reduced to a relative path. path_type is compared exactly, so pass it
// through normalize_path_type first.
std::string normalize_rule_target_path(std::string_view target, std::string_view path_type, PathFlavour flavour)
{
    auto trimmed = trim_text(target);
    if (trimmed.empty())
        return trimmed;
    if (path_type == "absolute" && is_absolute_path_text(trimmed, flavour))
        return with_separators(trimmed, flavour);
    return normalize_rel_path(trimmed);
}

// Gives an answer only when the relative rules agree on one folder. Two rules for Mods plus an
// absolute one give Mods; one for Mods and one for Data give none, as there is no single choice.
std::optional<std::string> relative_rule_target_dirs(std::vector<model::ImportFolderRule> const& rules)
{
    std::vector<std::string> folders;
    for (auto const& rule : rules) {
        if (normalize_path_type(rule.path_type) != "relative")
            continue;
        auto folder = normalize_rel_path(rule.target_dir);
        if (!folder.empty() && std::ranges::find(folders, folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    if (folders.size() != 1)
        return std::nullopt;
    return folders.front();
}

// Works on text alone and does not look at the disk or at the game's folders. Blank paths are
// skipped; the first bad one fails the whole list. Kept paths are either relative, or absolute
// without trailing slashes, and the mode is "empty" or "snapshot".
Result<std::vector<model::PureBaselineRule>> validate_pure_baseline_rules(
    std::vector<model::PureBaselineRule> rules, PathFlavour flavour)
{
    std::vector<model::PureBaselineRule> kept;
    std::unordered_set<std::string> seen;
    std::size_t position = 0;
    for (auto& rule : rules) {
        ++position;
        auto trimmed = trim_text(rule.relative_path);
        if (trimmed.empty())
            continue;
        std::string working = trimmed;
        std::ranges::replace(working, '\\', '/');
        std::size_t start = 0;
        // Looks at the segments before any normalizing, and trims each one, so "mods/ .. /x" is
        // refused as well as "mods/../x". A name that merely contains two dots, such as a..b,
        // passes.
        while (start <= working.size()) {
            auto slash = working.find('/', start);
            auto segment = working.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (trim_text(segment) == "..")
                return fail("纯净基线路径不能包含 “..”：{}", rule.relative_path);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        if (flavour == PathFlavour::Posix && working.starts_with("//"))
            return fail("纯净基线不能指向整块盘或共享根目录：{}", rule.relative_path);
        bool absolute = flavour == PathFlavour::Posix ? working.starts_with('/') : is_absolute_text(working);
        std::string normalized;
        if (!absolute) {
            // Catches C:mods, which is not absolute and would otherwise be taken for a folder
            // name. With the Posix flavour C:/mods ends here too, as it does not start with a
            // slash.
            if (working.find(':') != std::string::npos)
                return fail("纯净基线路径不正确（盘符后面缺少分隔符？）：{}", rule.relative_path);
            normalized = normalize_rel_path(working);
        } else {
            normalized = working;
            while (!normalized.empty() && normalized.back() == '/')
                normalized.pop_back();
            // The probe is trimmed and stripped once more for the root tests, so spaces around the
            // end cannot hide a bare drive: "C:/ " is judged as C: while `normalized` is left as
            // it is.
            auto probe = trim_text(normalized);
            while (!probe.empty() && probe.back() == '/')
                probe.pop_back();
            bool drive_root = probe.size() == 2 && std::isalpha(static_cast<unsigned char>(probe[0])) && probe[1] == ':';
            bool share_root = false;
            if (probe.starts_with("//")) {
                std::size_t segments = 0;
                // Counts the non-empty parts after the two slashes: //server/share has two and is
                // a share's root, //server/share/mods has three and passes.
                for (auto const& part : normalized_path_segments(probe.substr(2)))
                    segments += part.empty() ? 0 : 1;
                share_root = segments < 3;
            }
            if (drive_root || share_root)
                return fail("纯净基线不能指向整块盘或共享根目录：{}", rule.relative_path);
        }
        // An absolute path made of a single slash has lost it above and ends here.
        if (normalized.empty())
            return fail_text("纯净基线路径不能为空。");
        // Compared in ASCII lower case, so Data/Mods and data/mods count as one rule even on a
        // file system that tells them apart.
        if (!seen.insert(ascii_lower(normalized)).second)
            return fail("纯净基线路径重复：{}", normalized);
        std::string mode = trim_text(rule.mode);
        // A blank mode means snapshot; the known words are accepted in any letter case and stored
        // in lower case.
        if (mode.empty())
            mode = "snapshot";
        else if (auto lower = ascii_lower(mode); lower == "empty" || lower == "snapshot")
            mode = lower;
        else
            return fail("不支持的纯净基线方式：{}", rule.mode);
        auto id = trimmed_or_fallback(std::move(rule.id), fmt::format("pure-baseline-{}", position));
        kept.push_back({std::move(id), std::move(normalized), std::move(mode)});
    }
    return kept;
}

namespace {

// Tidies the text without touching the disk, so links stay unresolved. /games/x/ and /games/x/.
// both become /games/x; without dropping the trailing slash, equal folders would compare as
// different.
std::filesystem::path lexical(std::filesystem::path const& path)
{
    auto normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// Below `root` by whole components; `root` itself counts only when asked.
bool lies_below(std::filesystem::path const& path, std::filesystem::path const& root, bool root_too)
{
    // Comparing components keeps /games/ab from counting as below /games/a, which a plain prefix
    // test would accept: the relative path there is ../ab. It is empty when one path is absolute
    // and the other is not.
    auto relative = path.lexically_relative(root);
    if (relative.empty())
        return false;
    if (relative == ".")
        return root_too;
    return *relative.begin() != "..";
}

constexpr std::string_view kOutsideTheGame = "纯净基线只能指向游戏目录或存档目录里的文件夹：{}";

}

// A folder text that is blank, relative or just / gives no root. Taking / as a root would put
// every absolute path below it and make the place checks meaningless.
BaselineRuleRoots baseline_rule_roots(std::optional<std::string> const& install_dir,
    std::optional<std::string> const& saves_dir)
{
    auto root_of = [](std::optional<std::string> const& text) -> std::optional<std::filesystem::path> {
        if (!text || is_blank(*text))
            return std::nullopt;
        auto path = lexical(std::filesystem::path(*text));
        if (!path.is_absolute() || !path.has_relative_path())
            return std::nullopt;
        return path;
    };
    return {root_of(install_dir), root_of(saves_dir)};
}

// Rewrites absolute paths below the install folder as relative ones: with /games/x as install,
// /games/x/mods becomes mods. Paths in the saves folder stay absolute, because relative rules are
// read from the install folder.
Result<std::vector<model::PureBaselineRule>> place_pure_baseline_rules(
    std::vector<model::PureBaselineRule> rules, BaselineRuleRoots const& roots)
{
    for (auto& rule : rules) {
        std::filesystem::path path(rule.relative_path);
        if (!path.is_absolute())
            continue;
        path = lexical(path);
        // The install folder is asked first, so where saves lie inside it the rule becomes
        // relative. Its root is let in by `true` just to give the refusal below its own message.
        if (roots.install && lies_below(path, *roots.install, true)) {
            if (path == *roots.install)
                return fail("纯净基线不能指向游戏根目录：{}", rule.relative_path);
            rule.relative_path = path.lexically_relative(*roots.install).generic_string();
            continue;
        }
        if (roots.saves && lies_below(path, *roots.saves, true)) {
            rule.relative_path = path.generic_string();
            continue;
        }
        return fail(kOutsideTheGame, rule.relative_path);
    }
    return rules;
}

// Answers the root together with the folder, as later checks need to know where the way to the
// folder begins. The saves folder itself is allowed, an absolute path to the install root is not.
Result<PlacedBaselineFolder> baseline_rule_folder(model::PureBaselineRule const& rule, BaselineRuleRoots const& roots)
{
    std::filesystem::path path(rule.relative_path);
    if (!path.is_absolute()) {
        if (!roots.install)
            return fail_text("当前游戏还没有配置游戏根目录。");
        // Joined as it stands: lexical would fold a ".." and could climb out of the root. In
        // save_import_rules, validate_pure_baseline_rules has refused such paths by then.
        return PlacedBaselineFolder {*roots.install, lexical(*roots.install / path)};
    }
    path = lexical(path);
    if (roots.install && lies_below(path, *roots.install, false))
        return PlacedBaselineFolder {*roots.install, path};
    if (roots.saves && lies_below(path, *roots.saves, true))
        return PlacedBaselineFolder {*roots.saves, path};
    return fail(kOutsideTheGame, rule.relative_path);
}

namespace {

// Folders of the system below its top level that a rule may neither be nor hold.
constexpr std::string_view kSystemFolders[] = {
    "/usr/bin",
    "/usr/include",
    "/usr/lib",
    "/usr/lib32",
    "/usr/lib64",
    "/usr/libexec",
    "/usr/local",
    "/usr/sbin",
    "/usr/share",
    "/var/cache",
    "/var/lib",
    "/var/log",
};

// A place a rule may neither be nor contain; `label` is the words for it in the error message.
struct ProtectedFolder {
    std::string_view label;
    std::filesystem::path place;
    // Folders inside it are refused too, not only the place and what holds it.
    bool inside_refused = false;
};

}

// `shown` is used only in messages; the tests work on `folder`. They compare text, so links on the
// way are left to check_no_link_to_baseline_folder.
Result<void> check_baseline_folder_protected(
    storage::StorageContext const& context, std::filesystem::path const& folder, std::string_view shown)
{
    auto form = lexical(folder);
    if (form.empty() || form == form.root_path() || !form.has_relative_path())
        return fail("纯净基线不能指向整块盘或共享根目录：{}", shown);
    // A single component below the root, such as /home or /opt, is refused whatever its name, so
    // kSystemFolders needs to list only deeper places.
    if (form.is_absolute() && std::distance(form.relative_path().begin(), form.relative_path().end()) == 1)
        return fail("纯净基线不能指向系统顶层目录：{}", shown);
    std::vector<ProtectedFolder> places;
    for (auto system : kSystemFolders)
        places.push_back({"系统目录", std::filesystem::path(system)});
    if (auto root = storage::resolve_storage_root(context))
        places.push_back({"管理器的数据目录", lexical(*root), true});
    if (context.machine.folders) {
        if (auto home = context.machine.folders->home(); home && !home->empty())
            places.push_back({"用户主目录", lexical(*home)});
    }
    for (auto const& place : places) {
        // With a home of /home/u, that folder is refused but /home/u/Games is not. For the
        // manager's data folder inside_refused is set, so anything below it is refused as well.
        if (lies_below(form, place.place, true) && (place.inside_refused || form == place.place))
            return fail("纯净基线不能指向{}：{}", place.label, shown);
        // The other direction: a folder that holds a protected place would take it along. With a
        // home of /data/users/u, /data/users is refused here.
        if (lies_below(place.place, form, false))
            return fail("纯净基线不能包含{}：{}", place.label, shown);
    }
    return {};
}

// Lists are handled in a fixed order and the first failure ends the call, so at most one problem
// is reported. Each list is moved out and replaced by its normalized form; the user_set flags pass
// through unchanged.
Result<model::ImportInstallRules> normalize_import_rules(model::ImportInstallRules rules)
{
    rules.extension_rules = TRY(normalize_extension_rules(std::move(rules.extension_rules)));
    rules.folder_rules = TRY(normalize_folder_rules(std::move(rules.folder_rules)));
    rules.single_mod_archive_rules = normalize_single_mod_rules(std::move(rules.single_mod_archive_rules));
    rules.pure_baseline_rules = TRY(validate_pure_baseline_rules(std::move(rules.pure_baseline_rules)));
    rules.paradox = TRY(normalize_paradox_rule(std::move(rules.paradox)));
    rules.pak_sequence_rules = normalize_pak_rules(std::move(rules.pak_sequence_rules));
    return rules;
}

// The user_set flags count as content even when their lists are empty. That way a list the user
// emptied on purpose stays on record instead of looking like a game without rules.
bool rules_have_content(model::ImportInstallRules const& rules)
{
    return !rules.extension_rules.empty() || !rules.folder_rules.empty() || !rules.single_mod_archive_rules.empty()
        || !rules.pak_sequence_rules.empty() || !rules.pure_baseline_rules.empty() || rules.paradox.has_value()
        || rules.extension_rules_user_set || rules.folder_rules_user_set || rules.single_mod_archive_rules_user_set
        || rules.pure_baseline_rules_user_set || rules.pak_sequence_user_set;
}

namespace {

// The first link on the way from the root to `folder`, the root included;
// the folder itself may be a link (it is acted on, never gone through).
std::optional<std::filesystem::path> link_on_the_way(FileLayer& files, std::filesystem::path const& root, std::filesystem::path const& folder)
{
    auto current = root;
    std::vector<std::filesystem::path> way {root};
    for (auto const& part : folder.lexically_relative(root))
        way.push_back(current /= part);
    // For root/a/b the way is root, root/a, root/a/b; the last one is dropped, so just root and
    // root/a are examined.
    way.pop_back();
    for (auto const& step : way) {
        auto info = files.lstat(step);
        // A step that cannot be examined ends the search with none, and the caller then names the
        // folder itself.
        if (!info)
            return std::nullopt;
        if (info->type == FileType::Symlink)
            return step;
    }
    return std::nullopt;
}

}

// check_no_link_below makes the decision; link_on_the_way runs afterwards merely to name the link
// in the message. A link on the way would let a path that looks right in text lead outside its
// root.
Result<void> check_no_link_to_baseline_folder(FileLayer& files, PlacedBaselineFolder const& placed)
{
    auto error = platform::check_no_link_below(placed.root, placed.folder, platform::LastComponent::MayBeLink);
    if (error == std::errc::too_many_symbolic_link_levels) {
        auto link = link_on_the_way(files, placed.root, placed.folder).value_or(placed.folder);
        return fail("纯净基线路径经过符号链接，已阻止：{}", link.string());
    }
    // A file on the way: the folder cannot exist, and establishing says so.
    if (error && error != std::errc::not_a_directory)
        return fail_text(os_error_text(error));
    return {};
}

// Does nothing for folders placed below the install root. For saves, the saves folder itself is
// checked before the rule's folder, so a badly placed saves folder is reported as such and not
// blamed on the rule.
Result<void> check_rule_in_saves_folder(storage::StorageContext const& context, SavesFolderGame const& game,
    PlacedBaselineFolder const& placed, BaselineRuleRoots const& roots)
{
    if (!roots.saves || placed.root != *roots.saves)
        return {};
    TRY(check_saves_folder_place(context, game, *roots.saves));
    return check_saves_folder_place(context, game, placed.folder, "纯净基线");
}

// Placing comes first, so that the loop sees install paths in relative form. Each rule must then
// pass the protected-folder, saves-folder and link checks; the first failure ends the call.
Result<model::ImportInstallRules> hold_baseline_rules(storage::StorageContext const& context,
    model::ImportInstallRules rules, BaselineRuleRoots const& roots, SavesFolderGame const& game)
{
    rules.pure_baseline_rules = TRY(place_pure_baseline_rules(std::move(rules.pure_baseline_rules), roots));
    for (auto const& rule : rules.pure_baseline_rules) {
        // Without an install folder a relative rule cannot be located yet, so it is kept
        // unchecked; baseline_rule_folder would fail on it.
        if (!roots.install && !std::filesystem::path(rule.relative_path).is_absolute())
            continue;
        auto placed = TRY(baseline_rule_folder(rule, roots));
        TRY(check_baseline_folder_protected(context, placed.folder, placed.folder.string()));
        TRY(check_rule_in_saves_folder(context, game, placed, roots));
        TRY(check_no_link_to_baseline_folder(*context.files, placed));
    }
    return rules;
}

// Answers the normalized rules, which may differ from what was passed in. The game list is loaded
// only when baseline rules are left after normalizing, since the other rules need no folders.
Result<model::ImportInstallRules> save_import_rules(
    storage::StorageContext const& context, std::string const& game_id, model::ImportInstallRules rules)
{
    auto normalized = TRY(normalize_import_rules(std::move(rules)));
    if (!normalized.pure_baseline_rules.empty()) {
        // A game not registered (yet) has no folders: only relative rules are taken.
        BaselineRuleRoots roots;
        auto games = TRY(storage::load_user_games(context));
        std::optional<std::string> install_dir;
        if (auto game = find_game_by_id(games, game_id)) {
            roots = baseline_rule_roots(game->install_dir, game->saves_dir);
            install_dir = game->install_dir;
        }
        normalized = TRY(hold_baseline_rules(context, std::move(normalized), roots, {game_id, install_dir, games}));
    }
    TRY(storage::update_import_rules_file(context, [&](model::ImportRulesFile& file) -> Result<void> {
        // The game's entry is replaced as a whole, not merged. Rules without content remove it, so
        // the file holds no empty entries written from here.
        if (rules_have_content(normalized))
            file.games[game_id] = normalized;
        else
            file.games.erase(game_id);
        return {};
    }));
    return normalized;
}

}
