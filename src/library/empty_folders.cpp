#include "library/empty_folders.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text/utf8.h"
#include "deploy/deploy_paths.h"
#include "deploy/file_steps.h"
#include "deploy/pure_baseline.h"
#include "games/game_view.h"
#include "library/library_log.h"
#include "storage/import_rules_store.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

std::size_t depth_of(fs::path const& normal)
{
    return static_cast<std::size_t>(std::distance(normal.begin(), normal.end()));
}

// Whether the folder's tree is empty; while it is, every folder found below
// it is appended to `below` (parents before children). Stops at the first
// content, since the caller only wants the answer then.
Result<bool> tree_folders_if_empty(fs::path const& folder, FolderLister const& list, std::vector<fs::path>* below)
{
    auto entries = TRY(list(folder));
    for (auto const& entry : entries) {
        if (entry.kind != platform::ListedKind::Folder)
            return false;
        auto child = folder / entry.name;
        if (below)
            below->push_back(child);
        if (!TRY(tree_folders_if_empty(child, list, below)))
            return false;
    }
    return true;
}

// One bottom-up pass: answers whether the folder is empty and appends below
// it the topmost empty folders of its non-empty parts. An empty folder's own
// finds are dropped by its parent, which lists the folder itself instead.
Result<bool> gather_empty(fs::path const& folder, FolderLister const& list, std::vector<std::string>& found)
{
    auto entries = TRY(list(folder));
    bool empty = true;
    for (auto const& entry : entries) {
        if (entry.kind != platform::ListedKind::Folder) {
            empty = false;
            continue;
        }
        auto child = folder / entry.name;
        auto const mark = found.size();
        if (TRY(gather_empty(child, list, found))) {
            found.resize(mark);
            found.push_back(path_to_string(child));
        } else {
            empty = false;
        }
    }
    return empty;
}

void sort_unique(std::vector<std::string>& texts)
{
    std::ranges::sort(texts);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Whether something stands at the path, and whether it is a real folder.
enum class PathState { Gone,
    NotFolder,
    Folder };

PathState state_of(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    if (!info)
        return PathState::Gone;
    return info->type == FileType::Directory ? PathState::Folder : PathState::NotFolder;
}

// Removes one listed empty folder with the folders below it; the reason it
// could not is the error.
Result<void> remove_empty_tree(FileLayer& files, fs::path const& folder, FolderLister const& list)
{
    std::vector<fs::path> tree {folder};
    if (!TRY(tree_folders_if_empty(folder, list, &tree)))
        return fail_text("the folder is no longer empty");
    TRY(remove_empty_dirs(files, std::move(tree)));
    if (state_of(files, folder) != PathState::Gone)
        return fail_text("the folder gained content before it was removed");
    return {};
}

}

Result<bool> is_dir_tree_empty(fs::path const& folder, FolderLister const& list)
{
    return tree_folders_if_empty(folder, list, nullptr);
}

Result<void> collect_empty_folders(fs::path const& root, std::vector<std::string>& found, FolderLister const& list)
{
    TRY(gather_empty(root, list, found));
    return {};
}

Result<void> remove_empty_dirs(FileLayer& files, std::vector<fs::path> folders)
{
    std::vector<std::pair<fs::path, fs::path>> ordered;
    for (auto& folder : folders)
        ordered.emplace_back(deploy::normal(folder), std::move(folder));
    std::ranges::stable_sort(ordered, [](auto const& a, auto const& b) {
        auto da = depth_of(a.first);
        auto db = depth_of(b.first);
        if (da != db)
            return da > db;
        return b.first < a.first;
    });
    for (auto const& [normal, folder] : ordered) {
        if (state_of(files, folder) != PathState::Folder)
            continue;
        auto names = files.read_dir(folder);
        if (!names)
            return fail_text(os_error_text(names.error()));
        if (!names->empty())
            continue;
        // rmdir alone: a file that arrived since the listing makes it fail
        // and stays.
        if (auto removed = files.rmdir(folder); !removed)
            return fail_text(os_error_text(removed.error()));
    }
    return {};
}

Result<std::vector<std::string>> scan_empty_folders(std::string_view root_text, FolderLister const& list)
{
    fs::path const root(root_text);
    std::error_code error;
    auto status = fs::status(root, error);
    if (error || !fs::exists(status))
        return fail_text("路径不存在。");
    if (!fs::is_directory(status))
        return fail_text("路径不是目录。");
    std::vector<std::string> found;
    TRY(collect_empty_folders(root, found, list));
    std::ranges::sort(found);
    return found;
}

model::MessageResult delete_empty_folders(FileLayer& files, std::vector<std::string> const& paths, FolderLister const& list)
{
    std::size_t cleaned = 0;
    std::size_t failed = 0;
    for (auto const& text : paths) {
        fs::path const folder(text);
        // A link is passed over like a file: nothing is removed through one.
        if (state_of(files, folder) != PathState::Folder)
            continue;
        if (auto removed = remove_empty_tree(files, folder, list); !removed) {
            ++failed;
            logger()->warn("empty folder not removed: path={}, reason={}", log::outside(text),
                log::outside(removed.error()));
            continue;
        }
        ++cleaned;
    }
    model::MessageResult answer;
    answer.message = failed == 0 ? fmt::format("已清理 {} 个空文件夹。", cleaned)
                                 : fmt::format("已清理 {} 个空文件夹，{} 项失败。", cleaned, failed);
    return answer;
}

std::vector<std::string> retain_existing_paths(std::vector<std::string> const& paths)
{
    std::vector<std::string> kept;
    for (auto const& text : paths) {
        if (platform::is_directory_path(fs::path(text)))
            kept.push_back(text);
    }
    return kept;
}

Result<std::vector<std::string>> scan_game_empty_folders_impl(std::vector<std::string> const& candidates,
    FolderLister const& list)
{
    std::vector<std::pair<fs::path, std::string>> existing;
    for (auto const& text : retain_existing_paths(candidates))
        existing.emplace_back(deploy::normal(fs::path(text)), text);
    std::ranges::stable_sort(existing, [](auto const& a, auto const& b) {
        auto da = depth_of(a.first);
        auto db = depth_of(b.first);
        if (da != db)
            return da < db;
        return a.first < b.first;
    });
    std::vector<std::pair<fs::path, std::string>> roots;
    for (auto& candidate : existing) {
        bool inside = std::ranges::any_of(
            roots, [&](auto const& root) { return storage::path_within(candidate.first, root.first); });
        if (!inside)
            roots.push_back(std::move(candidate));
    }
    if (roots.empty())
        return fail_text("当前游戏没有可扫描的安装目录或自定义 MOD 目录。");
    std::vector<std::string> found;
    for (auto const& root : roots)
        TRY(collect_empty_folders(fs::path(root.second), found, list));
    sort_unique(found);
    return found;
}

std::vector<std::string> made_by_enables(std::vector<std::string> const& found, std::vector<std::string> const& made)
{
    std::set<fs::path> made_set;
    for (auto const& text : made)
        made_set.insert(deploy::normal(fs::path(text)));
    std::vector<std::string> kept;
    for (auto const& text : found) {
        auto const folder = deploy::normal(fs::path(text));
        if (made_set.contains(folder)) {
            kept.push_back(text);
            continue;
        }
        // A folder that was there before: only the topmost folders below it
        // that an enable made, where they still stand.
        for (auto const& text_made : made) {
            auto const inner = deploy::normal(fs::path(text_made));
            if (inner == folder || !storage::path_within(inner, folder))
                continue;
            bool below_another = false;
            for (auto up = inner.parent_path(); up != folder && up.has_relative_path() && up != up.parent_path();
                 up = up.parent_path()) {
                if (made_set.contains(up)) {
                    below_another = true;
                    break;
                }
            }
            std::error_code error;
            if (!below_another && fs::is_directory(fs::symlink_status(inner, error)))
                kept.push_back(text_made);
        }
    }
    sort_unique(kept);
    return kept;
}

Result<std::vector<std::string>> scan_game_empty_folders(storage::StorageContext const& context,
    std::string_view game_id, FolderLister const& list)
{
    auto game = TRY(games::load_game_view_basic(context, game_id));
    auto rules = TRY(storage::get_import_rules(context, game_id));
    std::vector<std::string> candidates;
    if (game.install_dir)
        candidates.push_back(*game.install_dir);
    for (auto const& folder : deploy::rule_target_dirs(rules))
        candidates.push_back(folder);
    std::vector<std::string> made;
    if (game.mods_dir && platform::is_directory_path(fs::path(*game.mods_dir))) {
        auto records = TRY(storage::load_all_sidecars(fs::path(*game.mods_dir), game.id));
        for (auto const& [key, record] : records) {
            // A record whose target cannot be worked out adds no folder.
            auto target = deploy::resolve_scan_target_dir(game, record);
            if (target && *target)
                candidates.push_back(**target);
            made.insert(made.end(), record.created_dirs.begin(), record.created_dirs.end());
        }
    }
    auto found = TRY(scan_game_empty_folders_impl(candidates, list));
    // A folder the game had before any deployment is the game's, empty or not:
    // never offered, nor a folder that holds one.
    auto known = deploy::baseline_known_folders(context, game);
    std::erase_if(found, [&](std::string const& text) {
        auto folder = deploy::normal(fs::path(text));
        return std::ranges::any_of(known, [&](fs::path const& own) { return storage::path_within(own, folder); });
    });
    auto kept = made_by_enables(found, made);
    // Inside a folder the baseline saw, a folder it did not see came later.
    for (auto const& text : found) {
        auto folder = deploy::normal(fs::path(text));
        if (std::ranges::any_of(
                known, [&](fs::path const& own) { return own != folder && storage::path_within(folder, own); }))
            kept.push_back(text);
    }
    sort_unique(kept);
    return kept;
}

}
