#include "import/install_plan.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <system_error>
#include <unordered_set>

#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/import_rules.h"
#include "games/path_lookup.h"
#include "import/import_log.h"
#include "import/install_targets.h"
#include "import/path_lists.h"
#include "import/file_classes.h"
#include "platform/folders.h"
#include "platform/tree_walk.h"
#include "games/managed_mods.h"
#include "base/text/path_text.h"
#include "base/text/normal_path_text.h"
#include "storage/sidecar_store.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

constexpr auto kNative = kNativeFlavour;

template <std::size_t N>
bool one_of(std::string_view value, std::array<std::string_view, N> const& list)
{
    return std::ranges::find(list, value) != list.end();
}

constexpr std::array<std::string_view, 9> kPreviewFolders {
    "cover", "image", "media", "covers", "images", "preview", "previews", "screenshot", "screenshots"};
constexpr std::array<std::string_view, 7> kPreviewStems {
    "cover", "thumb", "image", "preview", "thumbnail", "screenshot", "screenshots"};
constexpr std::array<std::string_view, 8> kPreviewStemPrefixes {"cover_", "cover-", "preview_", "preview-",
    "thumbnail_", "thumbnail-", "screenshot_", "screenshot-"};
constexpr std::array<std::string_view, 11> kSupportFolders {"doc", "docs", "cover", "covers", "image", "images",
    "media", "preview", "previews", "screenshot", "screenshots"};
constexpr std::array<std::string_view, 8> kDevArtifacts {
    "obj", ".vs", ".git", ".idea", "target", ".vscode", "__pycache__", "node_modules"};

bool is_preview_like_stem(std::string_view stem)
{
    return one_of(stem, kPreviewStems)
        || std::ranges::any_of(kPreviewStemPrefixes, [&](auto prefix) { return stem.starts_with(prefix); });
}

using WalkKind = platform::TreeEntryKind;

// One entry of the mod folder's walk, by its "/"-separated relative text.
struct WalkEntry {
    std::string relative;
    std::size_t depth = 0;
    WalkKind kind = WalkKind::Other;

    bool is_file() const { return kind == WalkKind::File; }
    // The last component of the relative text.
    std::string_view name() const
    {
        auto slash = relative.rfind('/');
        return slash == std::string::npos ? std::string_view(relative) : std::string_view(relative).substr(slash + 1);
    }
};

std::size_t component_count(std::string_view relative)
{
    return static_cast<std::size_t>(std::ranges::count(relative, '/')) + 1;
}

// One walk serves the readme search, the picture scan, the files, the
// folders and the listing of what the folder holds; entry types come from
// the listing, and links are never followed.
Result<std::vector<WalkEntry>> walk_mod_folder(fs::path const& mod_path)
{
    auto listed = TRY(platform::list_tree(mod_path));
    // In byte order through their positions, so that the sort moves numbers,
    // not entries; no two entries of a walk share a text.
    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return listed[a].relative < listed[b].relative; });
    std::vector<WalkEntry> entries;
    entries.reserve(listed.size());
    for (auto index : order) {
        auto& entry = listed[index];
        auto depth = component_count(entry.relative);
        entries.push_back({std::move(entry.relative), depth, entry.kind});
    }
    return entries;
}

// The walk's entries from a listing: its files, its folders and every
// folder above one of them.
std::vector<WalkEntry> listed_entries(ListedFolder const& listed)
{
    std::unordered_set<std::string> folders;
    auto add_folder_and_parents = [&](std::string_view relative) {
        while (!relative.empty() && folders.emplace(relative).second) {
            auto slash = relative.rfind('/');
            relative = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
        }
    };
    std::vector<WalkEntry> entries;
    entries.reserve(listed.files.size() + listed.folders.size());
    for (auto const& file : listed.files) {
        auto slash = file.rfind('/');
        if (slash != std::string::npos)
            add_folder_and_parents(std::string_view(file).substr(0, slash));
        entries.push_back({file, component_count(file), WalkKind::File});
    }
    for (auto const& folder : listed.folders) {
        std::string_view relative = folder;
        while (relative.ends_with('/'))
            relative.remove_suffix(1);
        add_folder_and_parents(relative);
    }
    for (auto const& folder : folders)
        entries.push_back({folder, component_count(folder), WalkKind::Folder});
    std::ranges::sort(entries, {}, &WalkEntry::relative);
    return entries;
}

// What the folder holds besides folders and links, as
// platform::list_relative_files_sorted names it.
std::vector<std::string> held_files(std::vector<WalkEntry> const& entries)
{
    std::vector<std::string> files;
    for (auto const& entry : entries) {
        if (entry.kind != WalkKind::File && entry.kind != WalkKind::Other)
            continue;
        auto text = utf8_lossy(entry.relative);
        std::ranges::replace(text, '\\', '/');
        files.push_back(std::move(text));
    }
    // The walk's order already, unless a text changed above.
    if (!std::ranges::is_sorted(files))
        std::ranges::stable_sort(files);
    return files;
}

bool lies_inside(fs::path const& candidate, fs::path const& root)
{
    auto relative = candidate.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Whether the absolute text is the folder or lies below it, by their texts
// ("." and ".." parts resolved as the system would without links).
bool within_folder(std::string_view target, std::optional<std::string> const& folder)
{
    if (!folder || is_blank(*folder))
        return false;
    // Texts in normal form (as plans' targets are) compare as texts.
    auto const root = trim_text(*folder);
    if (is_normal_absolute_text(target) && is_normal_absolute_text(root))
        return normal_absolute_within(target, root);
    auto relative = fs::path(target).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

void exclude_primary_readme(std::vector<WalkEntry> const& entries, std::unordered_set<std::string>& excluded)
{
    std::vector<WalkEntry const*> readmes;
    for (auto const& entry : entries) {
        // The name is the last part already: it is its own file name.
        auto const name = entry.name();
        if (entry.is_file() && is_text_extension(file_extension_text(name)) && is_readme_file_name(name))
            readmes.push_back(&entry);
    }
    if (readmes.empty())
        return;
    auto first = std::ranges::min_element(readmes, [](WalkEntry const* a, WalkEntry const* b) {
        if (a->depth != b->depth)
            return a->depth < b->depth;
        return fs::path(a->relative) < fs::path(b->relative);
    });
    excluded.insert((*first)->relative);
}

void exclude_sidecar_image(fs::path const& mod_path, std::optional<std::string> const& image,
    std::unordered_set<std::string>& excluded)
{
    auto value = trimmed_or_none(image);
    if (!value)
        return;
    fs::path candidate = is_absolute_path_text(*value, kNative) ? fs::path(*value) : mod_path / *value;
    std::error_code error;
    bool exists = fs::exists(candidate, error) && !error;
    bool inside = lies_inside(candidate, mod_path);
    if (!exists || !inside) {
        logger()->debug("mod support preview unresolved: mod_path={}, image={}, candidate={}, exists={}, "
                        "starts_with_mod={}",
            log::outside(mod_path.string()), log::outside(*value), log::outside(candidate.string()), exists, inside);
        return;
    }
    auto relative = candidate.lexically_normal().lexically_relative(mod_path.lexically_normal());
    if (is_preview_support_path(relative))
        excluded.insert(relative.generic_string());
}

// A first-level folder of the mod's own content, from the walk; a link
// counts when it leads to a folder.
bool is_content_subfolder_entry(fs::path const& mod_path, WalkEntry const& entry)
{
    if (entry.depth != 1)
        return false;
    if (entry.kind == WalkKind::Link) {
        std::error_code error;
        if (!fs::is_directory(mod_path / entry.relative, error))
            return false;
    } else if (entry.kind != WalkKind::Folder) {
        return false;
    }
    return is_content_subfolder_name(entry.relative);
}

void exclude_preview_images(
    fs::path const& mod_path, std::vector<WalkEntry> const& entries, std::unordered_set<std::string>& excluded)
{
    bool const has_content_folders
        = std::ranges::any_of(entries, [&](WalkEntry const& entry) { return is_content_subfolder_entry(mod_path, entry); });
    for (auto const& entry : entries) {
        if (!entry.is_file() || entry.depth > 2)
            continue;
        if (!import::is_image_extension(file_extension_text(entry.name())))
            continue;
        if ((has_content_folders && entry.depth == 1) || is_preview_support_path(entry.relative))
            excluded.insert(entry.relative);
    }
}

// is_dev_artifact_path of a "/"-separated relative text.
bool is_dev_artifact_text(std::string_view relative)
{
    // A walk's text is mostly in normal form already and is read as it is.
    std::string normalized;
    std::string_view rest = relative;
    if (!is_normal_rel_path(relative)) {
        normalized = normalize_rel_path(relative);
        rest = normalized;
    }
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        if (std::ranges::any_of(kDevArtifacts, [&](std::string_view name) { return ascii_iequals(segment, name); }))
            return true;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return false;
}

struct PlanInputs {
    std::string path_type;
    std::optional<std::string> install_root;
    std::optional<std::string> default_root;
};

Result<std::optional<std::string>> place_folder(std::string const& relative, model::ImportInstallRules const& rules,
    std::vector<std::string> const& selection, std::optional<std::string> const& absolute_base,
    std::optional<std::string> const& default_root)
{
    auto segments = rel_path_segments(relative);
    auto under_default = [&]() -> std::optional<std::string> {
        if (!default_root)
            return std::nullopt;
        return join_path_text(*default_root, normalize_rel_path(relative), kNative);
    };
    if (auto match = match_folder_rule(segments, rules.folder_rules, selection)) {
        std::string tail;
        for (std::size_t i = match->index + 1; i < segments.size(); ++i)
            tail += (tail.empty() ? "" : "/") + segments[i];
        return TRY(folder_rule_target(match->rule->target_dir, segments[match->index], tail,
            match->rule->path_type, absolute_base));
    }
    if (rules.folder_rules.empty())
        return under_default();
    auto wildcard = std::ranges::find_if(
        rules.folder_rules, [](auto const& rule) { return trim_text(rule.folder_name) == "*"; });
    if (wildcard == rules.folder_rules.end())
        return under_default();
    auto target = rel_path_segments(wildcard->target_dir);
    auto tail = wildcard_rule_tail(wildcard->target_dir, relative);
    auto tail_segments = rel_path_segments(tail);
    auto is_head_of_target = [&](std::vector<std::string> const& part) {
        if (part.empty() || part.size() >= target.size())
            return false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (!ascii_iequals(part[i], target[i]))
                return false;
        }
        return true;
    };
    auto begins_with_target = [&]() {
        if (segments.size() < target.size())
            return false;
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (!ascii_iequals(segments[i], target[i]))
                return false;
        }
        return true;
    };
    if (is_head_of_target(segments)) {
        logger()->debug("wildcard dir rule skipped: relative={}, rule_target={}, tail={}, reason=partial_target_prefix",
            log::outside(relative), log::outside(wildcard->target_dir), log::outside(tail));
        return std::nullopt;
    }
    if (begins_with_target() && is_head_of_target(tail_segments)) {
        logger()->debug("wildcard dir rule skipped: relative={}, rule_target={}, tail={}, "
                        "reason=duplicate_partial_target_prefix",
            log::outside(relative), log::outside(wildcard->target_dir), log::outside(tail));
        return std::nullopt;
    }
    return TRY(resolve_rule_target_dir(wildcard->target_dir, tail, wildcard->path_type, absolute_base));
}

// The target as found on disk below the first known root that holds it.
// An absolute text whose parts stand one separator apart, with no "." or
// ".." parts and no separator at its end.
bool is_plain_absolute(std::string_view text)
{
    return text.size() > 1 && is_normal_absolute_text(text);
}

// An absolute root targets may lie below, told once for all of a plan's targets.
struct TargetRoot {
    std::string text;
    bool plain = false;
};

std::vector<TargetRoot> target_roots(std::vector<std::optional<std::string>> const& roots)
{
    std::vector<TargetRoot> absolute;
    for (auto const& root : roots) {
        if (root && is_absolute_path_text(*root, kNative))
            absolute.push_back({*root, is_plain_absolute(*root)});
    }
    return absolute;
}

// The root joined with the parts of `relative`, as rel_path_segments takes them.
std::string join_below(games::CaseInsensitiveJoin& join, std::string const& root, std::string_view relative)
{
    if (is_normal_rel_path(relative))
        return join.join_relative(root, relative);
    return join.join_relative(root, normalize_rel_path(relative));
}

std::string resolved_on_disk(std::string const& target, std::optional<std::string> const& install_dir,
    std::vector<TargetRoot> const& roots, games::CaseInsensitiveJoin& join)
{
    if (!is_absolute_path_text(target, kNative)) {
        if (!install_dir)
            return target;
        return join_below(join, *install_dir, target);
    }
    bool const plain_target = is_plain_absolute(target);
    std::optional<fs::path> normal;
    for (auto const& [root, plain_root] : roots) {
        // Plain texts are already in normal form: the part below the root is
        // what follows it, without taking either apart.
        if (plain_target && plain_root) {
            if (target.size() > root.size() + 1 && target.starts_with(root) && target[root.size()] == '/')
                return join_below(join, root, std::string_view(target).substr(root.size() + 1));
            if (target.size() > root.size() + 1 || !target.starts_with(root))
                continue;
        }
        if (!normal)
            normal = fs::path(target).lexically_normal();
        auto relative = normal->lexically_relative(fs::path(root).lexically_normal());
        if (relative.empty() || *relative.begin() == "..")
            continue;
        return join_below(join, root, relative.generic_string());
    }
    return target;
}

// The entries of the folder `prefix` of the walk ("" for the mod folder itself).
std::vector<WalkEntry const*> children_of(std::vector<WalkEntry> const& entries, std::string const& prefix)
{
    std::vector<WalkEntry const*> children;
    auto const depth = prefix.empty() ? 1 : component_count(prefix) + 1;
    for (auto const& entry : entries) {
        if (entry.depth == depth && (prefix.empty() || entry.relative.starts_with(prefix + "/")))
            children.push_back(&entry);
    }
    return children;
}

constexpr int kMaxRootSteps = 8;

// Where a mod packed inside wrapper folders (Wrapper-1.2/Data/...) has its
// root: below its chain of single folders (one folder and no file at each
// level), the first level whose entries meet an entry of the folder mods go
// into (letter case aside, as the targets are joined). "" where the mod
// folder itself is that level or nothing below the chain meets the game.
std::string wrapped_mod_root(std::vector<WalkEntry> const& entries, std::string const& default_root,
    games::CaseInsensitiveJoin& join)
{
    auto meets_game = [&](std::vector<WalkEntry const*> const& level) {
        return std::ranges::any_of(level, [&](WalkEntry const* entry) {
            return platform::path_entry_exists(join.join_text(default_root, {std::string(entry->name())}));
        });
    };
    std::string prefix;
    for (int step = 0; step <= kMaxRootSteps; ++step) {
        auto level = children_of(entries, prefix);
        if (meets_game(level))
            return prefix;
        if (level.size() != 1 || level.front()->kind != WalkKind::Folder)
            return "";
        prefix = level.front()->relative;
    }
    return "";
}

std::string excluded_sample(std::unordered_set<std::string> const& excluded)
{
    std::vector<std::string> sorted(excluded.begin(), excluded.end());
    std::ranges::sort(sorted);
    std::string sample;
    for (std::size_t i = 0; i < sorted.size() && i < 8; ++i)
        sample += (i == 0 ? "" : ", ") + sorted[i];
    return "[" + sample + "]";
}

}

bool is_preview_support_path(fs::path const& relative_path)
{
    std::vector<std::string> components;
    for (auto const& part : relative_path) {
        auto text = part.string();
        if (text.empty() || text == "/" || !is_valid_utf8(text))
            continue;
        components.push_back(ascii_lower(text));
    }
    if (components.empty() || components.size() > 2)
        return false;
    if (!is_preview_like_stem(file_stem_text(components.back())))
        return false;
    return components.size() == 1 || one_of(std::string_view(components.front()), kPreviewFolders);
}

bool is_content_subfolder_name(std::string const& name)
{
    if (games::managed_subfolder_name(name))
        return false;
    return !one_of(std::string_view(ascii_lower(trim_text(name))), kSupportFolders);
}

bool is_content_subfolder(fs::directory_entry const& entry)
{
    std::error_code error;
    if (!entry.is_directory(error) || error)
        return false;
    return is_content_subfolder_name(entry.path().filename().string());
}

bool is_dev_artifact_path(fs::path const& relative_path)
{
    return is_dev_artifact_text(relative_path.generic_string());
}

Result<InstallPlan> build_install_plan(model::GameView const& game, fs::path const& mods_dir,
    std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base)
{
    // A name from outside never reaches beside or above the mods folder.
    if (!is_one_path_component(file_name) || !platform::path_entry_exists(mods_dir / file_name))
        return fail("目标模组不存在：{}", file_name);
    auto record = TRY(storage::read_sidecar_at_path(TRY(storage::sidecar_path_for(mods_dir, file_name)), game.id));
    return build_install_plan(game, mods_dir, file_name, rules, absolute_base, record);
}

namespace {

// A plan by texts: each planned file by its text relative to the mod folder
// (the mod's own name for a file mod) and its target.
struct PlannedFile {
    std::string relative;
    std::string target;
};
struct TextPlan {
    bool is_folder = false;
    std::vector<PlannedFile> files;
    std::vector<std::string> target_dirs;
    std::vector<std::string> relative_files;
};

// `listed`, when given, holds what the folder `mod_path` holds, which is then not walked.
Result<TextPlan> plan_by_texts(model::GameView const& game, fs::path const& mod_path, std::string const& file_name,
    model::ImportInstallRules const& rules, std::optional<std::string> const& absolute_base,
    model::SidecarModMetadata const& record, games::CaseInsensitiveJoin& join, ListedFolder const* listed = nullptr)
{
    std::error_code error;
    auto status = fs::status(mod_path, error);
    if (error || !fs::exists(status))
        return fail("目标模组不存在：{}", file_name);
    auto path_type = games::normalize_path_type(record.install_path_type);
    auto install_root = TRY(resolve_install_target_dir(game, record));
    std::optional<std::string> default_root;
    if (game.install_dir) {
        TRY(refuse_foreign_path(*game.install_dir, kNative));
        default_root = join_path_text(
            *game.install_dir, normalize_rel_path(trim_text(game.default_mod_path.value_or(""))), kNative);
    }
    if (absolute_base)
        TRY(refuse_foreign_path(*absolute_base, kNative));
    // The mod's own install target, read as a path of this system: relative
    // to the game (or, in absolute mode, to the install root), or absolute.
    std::string override_dir;
    if (record.install_target_dir) {
        TRY(refuse_foreign_path(*record.install_target_dir, kNative));
        override_dir = games::normalize_rule_target_path(*record.install_target_dir, path_type);
    }
    // Under a target of its own, what no rule places lies below that target
    // instead of the game's default mod folder: it is planned by its path in
    // the mod, and the target is put in front of it below.
    std::optional<std::string> placing_root = default_root;
    if (!override_dir.empty() && default_root)
        placing_root = std::string();
    auto const& selection = record.selected_rule_paths;
    TextPlan plan;
    plan.is_folder = fs::is_directory(status);

    std::vector<WalkEntry> entries;
    std::unordered_set<std::string> excluded;
    if (plan.is_folder) {
        if (listed != nullptr)
            entries = listed_entries(*listed);
        else
            entries = TRY(walk_mod_folder(mod_path));
        exclude_primary_readme(entries, excluded);
        exclude_sidecar_image(mod_path, record.image, excluded);
        exclude_preview_images(mod_path, entries, excluded);
    }
    logger()->info("mod install plan input: game_id={}, file_name={}, mod_path={}, selected_rules={}, "
                   "install_target_dir={}, install_path_type={}, quick_app_path={}, image={}, image_files={}, "
                   "excluded_support_files={}, excluded_sample={}",
        log::outside(game.id), log::outside(file_name), log::outside(mod_path.string()), selection.size(),
        log::outside(record.install_target_dir.value_or("none")), path_type,
        log::outside(record.quick_app_path.value_or("none")), log::outside(record.image.value_or("none")),
        record.image_files.size(), excluded.size(), log::outside(excluded_sample(excluded)));

    plan.relative_files = plan.is_folder ? held_files(entries) : std::vector<std::string> {file_name};
    // A mod that no rule places and that sits in wrapper folders goes in from
    // the level that meets the game's own folders: the targets are computed
    // for the paths below that root.
    // Whether each entry is a build leftover, told once for both passes.
    std::vector<char> dev_artifact(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == WalkKind::File || entries[i].kind == WalkKind::Folder)
            dev_artifact[i] = is_dev_artifact_text(entries[i].relative) ? 1 : 0;
    }
    // The files' targets below the default root from the look for a rule,
    // which are the plan's own when the mod sits in no wrapper folder.
    struct EarlyTarget {
        bool known = false;
        std::optional<std::string> target;
    };
    std::vector<EarlyTarget> early_targets;
    bool const no_rules = rules.folder_rules.empty() && rules.extension_rules.empty();
    std::string root;
    if (plan.is_folder && default_root && !record.install_target_dir) {
        early_targets.resize(entries.size());
        bool placed_by_rule = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto const& entry = entries[i];
            if (!entry.is_file() || dev_artifact[i] != 0 || excluded.contains(entry.relative))
                continue;
            auto target = TRY(resolve_file_install_target(entry.relative, rules, selection, absolute_base, default_root));
            // Without rules a file that has a target has it below the default root.
            placed_by_rule = no_rules
                ? !target
                : target != join_path_text(*default_root, normalize_rel_path(entry.relative), kNative);
            early_targets[i] = {true, std::move(target)};
            if (placed_by_rule)
                break;
        }
        if (!placed_by_rule)
            root = wrapped_mod_root(entries, *default_root, join);
        if (!root.empty())
            logger()->info("mod install root below wrapper folders: file_name={}, root={}", log::outside(file_name), log::outside(root));
    }
    // The path below the root, none for the wrapper folders themselves.
    auto below_root = [&root](std::string const& relative) -> std::optional<std::string> {
        if (root.empty())
            return relative;
        if (relative.size() <= root.size() + 1 || !relative.starts_with(root) || relative[root.size()] != '/')
            return std::nullopt;
        return relative.substr(root.size() + 1);
    };
    if (!plan.is_folder) {
        auto name = file_name_str(mod_path);
        if (!name)
            return fail_text("无法识别模组文件名。");
        if (auto target = TRY(resolve_file_install_target(*name, rules, selection, absolute_base, placing_root)))
            plan.files.push_back({*name, std::move(*target)});
    }
    // Below no wrapper folder, a file is placed from its own path and the
    // default root (placing_root), as the look for a rule placed it.
    bool const early_targets_hold = root.empty() && !early_targets.empty();
    std::map<std::string, std::string> folders_by_canonical;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        if (entry.kind == WalkKind::Link || entry.kind == WalkKind::Other)
            continue;
        if (dev_artifact[i] != 0)
            continue;
        auto placed = below_root(entry.relative);
        if (!placed)
            continue;
        if (entry.is_file()) {
            if (!excluded.empty() && excluded.contains(entry.relative))
                continue;
            auto target = early_targets_hold && early_targets[i].known
                ? std::move(early_targets[i].target)
                : TRY(resolve_file_install_target(*placed, rules, selection, absolute_base, placing_root));
            if (target)
                plan.files.push_back({std::move(entry.relative), std::move(*target)});
            continue;
        }
        auto target = TRY(place_folder(*placed, rules, selection, absolute_base, placing_root));
        if (!target)
            continue;
        auto canonical = canonical_target_text(*target);
        if (is_blank(canonical))
            continue;
        bool absolute = is_absolute_path_text(*target, kNative);
        folders_by_canonical.try_emplace(canonical, absolute ? *target : canonical);
    }
    for (auto& [canonical, target] : folders_by_canonical)
        plan.target_dirs.push_back(std::move(target));

    if (!override_dir.empty()) {
        if (path_type == "absolute" && !install_root && !is_absolute_path_text(override_dir, kNative))
            return fail_text("绝对路径模式需要配置快捷应用路径或游戏存档目录。");
        for (auto& file : plan.files)
            file.target = TRY(resolve_rule_target_dir(override_dir, file.target, path_type, install_root));
        plan.target_dirs
            = TRY(collect_plan_paths(std::move(plan.target_dirs), override_dir, path_type, install_root));
    }

    auto const roots = target_roots({game.install_dir, absolute_base, install_root});
    for (auto& file : plan.files)
        file.target = resolved_on_disk(file.target, game.install_dir, roots, join);
    // Folders that differ only in letter case meet on one folder of the game.
    std::vector<std::string> resolved_dirs;
    for (auto const& folder : plan.target_dirs) {
        auto resolved = resolved_on_disk(folder, game.install_dir, roots, join);
        if (std::ranges::find(resolved_dirs, resolved) == resolved_dirs.end())
            resolved_dirs.push_back(std::move(resolved));
    }
    plan.target_dirs = std::move(resolved_dirs);
    return plan;
}

}

namespace {

// The text of `folder / relative`, made without the path and its list of parts.
std::string joined_text(fs::path const& folder, std::string const& relative)
{
    auto const& base = folder.native();
    if (relative.empty() || relative.front() == '/' || base.empty() || base.back() == '/')
        return (folder / relative).string();
    std::string joined;
    joined.reserve(base.size() + 1 + relative.size());
    joined.append(base).append(1, '/').append(relative);
    return joined;
}

}

Result<InstallPlan> build_install_plan(model::GameView const& game, fs::path const& mods_dir,
    std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base, model::SidecarModMetadata const& record)
{
    if (!is_one_path_component(file_name))
        return fail("目标模组不存在：{}", file_name);
    fs::path const mod_path = mods_dir / file_name;
    games::CaseInsensitiveJoin join;
    auto texts = TRY(plan_by_texts(game, mod_path, file_name, rules, absolute_base, record, join));
    InstallPlan plan;
    plan.files.reserve(texts.files.size());
    for (auto& file : texts.files) {
        // The walk's paths are the mod folder joined with the names below it.
        auto source = texts.is_folder ? joined_text(mod_path, file.relative) : mod_path.string();
        plan.files.push_back({std::move(source), std::move(file.relative), std::move(file.target)});
    }
    plan.target_dirs = std::move(texts.target_dirs);
    return plan;
}

Result<void> check_plan_places(model::GameView const& game, model::SidecarModMetadata const& record,
    std::optional<std::string> const& absolute_base, InstallPlan const& plan)
{
    auto path_type = games::normalize_path_type(record.install_path_type);
    if (record.install_target_dir) {
        auto target = games::normalize_rule_target_path(*record.install_target_dir, path_type);
        if (is_absolute_path_text(target, kNative) && !within_folder(target, game.install_dir)
            && !within_folder(target, game.saves_dir))
            return fail("安装目标必须位于游戏目录或存档目录里：{}", target);
    }
    // What is left of the absolute places comes from a rule's folder.
    auto install_root = TRY(resolve_install_target_dir(game, record));
    auto inside_known_roots = [&](std::string const& target) {
        return !is_absolute_path_text(target, kNative) || within_folder(target, game.install_dir)
            || within_folder(target, game.saves_dir) || within_folder(target, absolute_base)
            || within_folder(target, install_root);
    };
    for (auto const& file : plan.files) {
        if (!inside_known_roots(file.target_path))
            return fail("导入规则的目标必须位于游戏目录或存档目录里：{}", file.target_path);
    }
    for (auto const& folder : plan.target_dirs) {
        if (!inside_known_roots(folder))
            return fail("导入规则的目标必须位于游戏目录或存档目录里：{}", folder);
    }
    return {};
}

Result<ListedInstallPlan> build_listed_install_plan(model::GameView const& game, fs::path const& mods_dir,
    std::string const& file_name, model::ImportInstallRules const& rules,
    std::optional<std::string> const& absolute_base, model::SidecarModMetadata const& record,
    games::CaseInsensitiveJoin& join)
{
    if (!is_one_path_component(file_name))
        return fail("目标模组不存在：{}", file_name);
    auto texts = TRY(plan_by_texts(game, mods_dir / file_name, file_name, rules, absolute_base, record, join));
    ListedInstallPlan listed;
    listed.file_targets.reserve(texts.files.size());
    for (auto& file : texts.files)
        listed.file_targets.push_back(std::move(file.target));
    listed.target_dirs = std::move(texts.target_dirs);
    listed.relative_files = std::move(texts.relative_files);
    return listed;
}

namespace {

Result<std::vector<model::ImportInstallTarget>> preview_targets(model::GameView const& game, fs::path const& source,
    model::ImportInstallRules const& rules, std::vector<std::string> const& selected_rule_paths,
    ListedFolder const* listed)
{
    model::SidecarModMetadata record;
    record.selected_rule_paths = normalize_rule_paths(selected_rule_paths);
    games::CaseInsensitiveJoin join;
    auto texts = TRY(
        plan_by_texts(game, source, file_name_str(source).value_or(""), rules, game.saves_dir, record, join, listed));
    std::vector<model::ImportInstallTarget> targets;
    targets.reserve(texts.files.size());
    for (auto& file : texts.files)
        targets.push_back({utf8_lossy(file.relative), std::move(file.target)});
    return targets;
}

}

Result<std::vector<model::ImportInstallTarget>> preview_install_targets(model::GameView const& game,
    fs::path const& source, model::ImportInstallRules const& rules,
    std::vector<std::string> const& selected_rule_paths)
{
    return preview_targets(game, source, rules, selected_rule_paths, nullptr);
}

Result<std::vector<model::ImportInstallTarget>> preview_install_targets(model::GameView const& game,
    fs::path const& source, model::ImportInstallRules const& rules,
    std::vector<std::string> const& selected_rule_paths, ListedFolder const& listed)
{
    return preview_targets(game, source, rules, selected_rule_paths, &listed);
}

}
