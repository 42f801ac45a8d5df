#include "storage/store_migration.h"

#include <set>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/file_tree.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "model/game_records.h"
#include "storage/root_lock.h"
#include "storage/store_lock.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "korvel_lib::mod_manager";
constexpr std::string_view kEnvLockedText
    = "当前已被环境变量 KORVEL_STORAGE_DIR 锁定数据目录，无法在 UI 中修改。请清除该环境变量后重启。";

enum class Kind { Missing,
    Folder,
    Other };

// Links are never followed: a link in the store moves as a link, so nothing
// outside the store is ever moved or removed through it.
Kind kind_of(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    if (!info)
        return Kind::Missing;
    return info->type == FileType::Directory ? Kind::Folder : Kind::Other;
}

Failure conflict(fs::path const& source, fs::path const& target)
{
    return fail("存储目录迁移冲突：{} -> {}", path_to_string(source), path_to_string(target));
}

Failure failed(std::error_code const& error)
{
    return fail_text(os_error_text(error));
}

Result<std::vector<fs::path>> entries_of(FileLayer& files, fs::path const& folder)
{
    auto names = files.read_dir(folder);
    if (!names)
        return failed(names.error());
    std::vector<fs::path> entries;
    for (auto const& name : *names)
        entries.push_back(folder / name);
    return entries;
}

// Finds a file-against-folder conflict anywhere in the merge before anything
// moves, so such a move stops with the store untouched.
Result<void> check_merge(FileLayer& files, fs::path const& source, fs::path const& target)
{
    Kind source_kind = kind_of(files, source);
    Kind target_kind = kind_of(files, target);
    if (source_kind == Kind::Missing || target_kind == Kind::Missing)
        return {};
    if (source_kind != target_kind)
        return conflict(source, target);
    if (source_kind == Kind::Other)
        return {};
    for (auto const& entry : TRY(entries_of(files, source)))
        TRY(check_merge(files, entry, target / entry.filename()));
    return {};
}

// Everything comes over as it is: links as links (nothing outside the store
// is read through them), files checked before their source may be removed,
// and what stands at a file's target replaced.
TreeCopyPolicy migration_copy(FileLayer& files)
{
    return TreeCopyPolicy {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::Recreate,
        .specials = TreeCopyPolicy::Specials::Refuse,
        .existing = TreeCopyPolicy::Existing::Replace,
        .refusal = [](fs::path const& entry) { return fail("无法迁移的特殊文件：{}", path_to_string(entry)); },
        .copied = [&files](CopiedFile const& copied) -> Result<void> {
            auto written = files.stat(copied.to);
            if (!written)
                return failed(written.error());
            if (written->size != copied.source.size)
                return fail("复制后文件大小不一致：{}", path_to_string(copied.to));
            return {};
        },
    };
}

Result<void> copy_tree(FileLayer& files, fs::path const& source, fs::path const& target)
{
    return copy_folder_tree(files, source, target, migration_copy(files));
}

// Moves one file or link over the target: a rename, else a checked copy.
Result<void> move_entry_over(FileLayer& files, fs::path const& source, fs::path const& target)
{
    if (files.rename(source, target))
        return {};
    TRY(copy_tree(files, source, target));
    return remove_tree(files, source);
}

std::optional<std::string> rebased_text(std::string const& text, fs::path const& old_root, fs::path const& new_root)
{
    fs::path path(text);
    if (!path.is_absolute() || !path_within(path, old_root))
        return std::nullopt;
    fs::path relative = path.lexically_normal().lexically_relative(old_root.lexically_normal());
    fs::path rebased = relative.empty() || relative == "." ? new_root : new_root / relative;
    return path_to_string(rebased);
}

// A record's path is rewritten only when it lies in a folder that the move
// carries: a game installed below the old root (a game library kept inside
// it) stays where it is, and so must every path that names its files.
std::optional<std::string> rebased_store_text(std::string const& text, fs::path const& old_root, fs::path const& new_root)
{
    for (auto folder : kMovedStoreFolders) {
        if (auto rebased = rebased_text(text, old_root / folder, new_root / folder))
            return rebased;
    }
    return std::nullopt;
}

bool rebase_json_paths(nlohmann::ordered_json& value, fs::path const& old_root, fs::path const& new_root)
{
    bool changed = false;
    if (value.is_string()) {
        if (auto rebased = rebased_store_text(value.get<std::string>(), old_root, new_root)) {
            value = *rebased;
            changed = true;
        }
    } else if (value.is_structured()) {
        for (auto& item : value)
            changed |= rebase_json_paths(item, old_root, new_root);
    }
    return changed;
}

std::string pretty(nlohmann::ordered_json const& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The mods folders whose sidecar records may point into the store.
std::vector<fs::path> sidecar_folders(nlohmann::ordered_json const& registry, fs::path const& new_root)
{
    std::set<fs::path> folders;
    if (registry.is_object() && registry.contains("games") && registry["games"].is_array()) {
        for (auto const& game : registry["games"]) {
            if (game.is_object() && game.contains("modsDir") && game["modsDir"].is_string())
                folders.insert(fs::path(trim_text(game["modsDir"].get<std::string>())));
        }
    }
    std::error_code error;
    for (fs::directory_iterator it(new_root / "mods", error), end; !error && it != end; it.increment(error))
        folders.insert(it->path());
    return {folders.begin(), folders.end()};
}

Result<void> rebase_sidecar_db(fs::path const& db_path, fs::path const& old_root, fs::path const& new_root)
{
    try {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
        if (!db.tableExists("mod_sidecar"))
            return {};
        std::vector<std::pair<std::string, std::string>> updates;
        SQLite::Statement rows(db, "SELECT key, metadata_json FROM mod_sidecar");
        while (rows.executeStep()) {
            std::string key = rows.getColumn(0).getString();
            auto record = json::parse_keeping_order(rows.getColumn(1).getString());
            // A text that is no record stays as it is; no reader takes it anyway.
            if (!record || !rebase_json_paths(*record, old_root, new_root))
                continue;
            updates.emplace_back(key, record->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (updates.empty())
            return {};
        db.exec("BEGIN IMMEDIATE");
        try {
            SQLite::Statement update(db, "UPDATE mod_sidecar SET metadata_json = ? WHERE key = ?");
            for (auto const& [key, json] : updates) {
                update.bind(1, json);
                update.bind(2, key);
                update.exec();
                update.reset();
            }
            db.exec("COMMIT");
        } catch (...) {
            db.exec("ROLLBACK");
            throw;
        }
    } catch (std::exception const& error) {
        return fail("更新 sidecar DB 中的路径失败 {}: {}", path_to_string(db_path), error.what());
    }
    return {};
}

// Rewrites a manifest's paths into the old store; one without any is left
// unwritten (the change declines it, which is no failure to report).
void rebase_manifest(FileLayer& files, fs::path const& manifest, fs::path const& old_root, fs::path const& new_root)
{
    if (kind_of(files, manifest) != Kind::Other)
        return;
    bool has_old_paths = true;
    auto result = update_file(files, manifest, ByteOrderMark::Skip, [&](auto const& current) -> Result<std::string> {
        auto parsed = TRY(json::parse_keeping_order(current.value_or("")));
        has_old_paths = rebase_json_paths(parsed, old_root, new_root);
        if (!has_old_paths)
            return fail_text("no paths into the old store");
        return pretty(parsed);
    });
    if (!result && has_old_paths)
        log::get(kLogTarget)->warn("manifest not rebased: path=\"{}\", error={}", log::outside(manifest), log::outside(result.error()));
}

// The baselines' manifests, and the notes of deletes left open (they name the
// library the mod came from, which may have moved with the store).
Result<void> rebase_manifests(FileLayer& files, fs::path const& old_root, fs::path const& new_root)
{
    std::error_code error;
    for (fs::directory_iterator it(new_root / "pure-baselines", error), end; !error && it != end; it.increment(error))
        rebase_manifest(files, it->path() / "baseline.json", old_root, new_root);
    error.clear();
    for (fs::directory_iterator game(new_root / "mod-trash", error), end; !error && game != end; game.increment(error)) {
        std::error_code inner;
        for (fs::directory_iterator it(game->path(), inner); !inner && it != end; it.increment(inner))
            rebase_manifest(files, it->path() / "delete.json", old_root, new_root);
    }
    return {};
}

Result<void> rebase_records(
    FileLayer& files, nlohmann::ordered_json const& registry, fs::path const& old_root, fs::path const& new_root)
{
    // The store has moved by now. A database that cannot be rewritten (a
    // damaged file) is reported and left alone: failing here would keep the old
    // root in the setting, and every retry would stop at the same file.
    for (auto const& folder : sidecar_folders(registry, new_root)) {
        fs::path db_path = folder / ".mod-manager.db";
        if (kind_of(files, db_path) != Kind::Other)
            continue;
        if (auto rebased = rebase_sidecar_db(db_path, old_root, new_root); !rebased)
            log::get(kLogTarget)->warn("sidecar paths not rebased: path=\"{}\", error={}", log::outside(db_path), log::outside(rebased.error()));
    }
    return rebase_manifests(files, old_root, new_root);
}

// Points the games' `modsDir` under the old `mods` and `coverImagePath` under
// the old `covers` at the new root; every other member stays as written.
bool rebase_registry(nlohmann::ordered_json& registry, fs::path const& old_root, fs::path const& new_root)
{
    if (!registry.is_object() || !registry.contains("games") || !registry["games"].is_array())
        return false;
    bool changed = false;
    auto rebase_member = [&](nlohmann::ordered_json& game, char const* member, std::string_view folder) {
        if (!game.contains(member) || !game[member].is_string())
            return;
        if (auto rebased = rebased_text(game[member].get<std::string>(), old_root / folder, new_root / folder)) {
            game[member] = *rebased;
            changed = true;
        }
    };
    for (auto& game : registry["games"]) {
        if (!game.is_object())
            continue;
        rebase_member(game, "modsDir", "mods");
        rebase_member(game, "coverImagePath", "covers");
    }
    return changed;
}

}

Result<void> move_path_merge(StorageContext const& context, fs::path const& source, fs::path const& target)
{
    auto& files = *context.files;
    Kind source_kind = kind_of(files, source);
    if (source_kind == Kind::Missing)
        return {};
    if (target.has_parent_path())
        TRY(make_dirs(files, target.parent_path()));
    Kind target_kind = kind_of(files, target);
    if (target_kind == Kind::Missing) {
        if (files.rename(source, target))
            return {};
        // Another device: copy everything, check it, and only then remove the source.
        TRY(copy_tree(files, source, target));
        return remove_tree(files, source);
    }
    if (source_kind != target_kind)
        return conflict(source, target);
    if (source_kind == Kind::Other)
        return move_entry_over(files, source, target);

    TRY(make_dirs(files, target));
    for (auto const& entry : TRY(entries_of(files, source)))
        TRY(move_path_merge(context, entry, target / entry.filename()));
    if (auto removed = files.rmdir(source); !removed)
        return failed(removed.error());
    return {};
}

Result<void> migrate_storage_root(StorageContext const& context, fs::path const& old_root, fs::path const& new_root)
{
    if (same_path(old_root, new_root))
        return {};
    // A target inside a folder that moves would be copied into itself.
    for (auto folder : kMovedStoreFolders) {
        if (path_within(new_root, old_root / folder))
            return fail("新的数据目录不能位于当前数据目录的 {} 文件夹内：{}", folder, path_to_string(new_root));
    }
    auto& files = *context.files;
    // The caller that records the new root holds the store across both.
    std::optional<StoreMove> store_move;
    if (!this_thread_moves_store())
        store_move.emplace(TRY(acquire_store_move()));
    // An open deployment journal names paths of the old root; it is settled
    // (at the next start at the latest) before the store may move.
    if (auto journals = files.read_dir(old_root / "deploy-journal"); journals) {
        for (auto const& name : *journals) {
            if (name.ends_with(".json"))
                return fail("有未完成的部署操作（{}），请先重新启动程序完成恢复，再迁移数据目录。", name);
        }
    }

    // The registry is read and checked before anything moves: a registry that
    // cannot be rewritten afterwards would leave games pointing at the old root.
    auto registry_path = TRY(app_data_dir(context)) / "user_games.json";
    auto registry_text = TRY(read_file_if_exists(registry_path, ByteOrderMark::Skip));
    nlohmann::ordered_json registry;
    if (registry_text) {
        // Checked as the registry's own loader reads it (same refusals, same
        // texts); rewritten from the plain JSON so that no member is lost.
        if (auto games = model::read_user_games_file(*registry_text); !games)
            return fail_text(games.error());
        registry = TRY(json::parse_keeping_order(*registry_text));
    }

    for (auto folder : kMovedStoreFolders)
        TRY(check_merge(files, old_root / folder, new_root / folder));

    TRY(make_dirs(files, new_root));
    for (auto folder : kMovedStoreFolders)
        TRY(move_path_merge(context, old_root / folder, new_root / folder));
    for (auto folder : kWorkFolders) {
        if (kind_of(files, old_root / folder) != Kind::Missing)
            (void)remove_tree(files, old_root / folder);
    }

    if (registry_text) {
        TRY(update_file(
            files, registry_path, ByteOrderMark::Skip, [&](auto const& current) -> Result<std::string> {
                // Re-read under the registry's lock: a game added meanwhile stays.
                auto latest = TRY(json::parse_keeping_order(current.value_or("")));
                rebase_registry(latest, old_root, new_root);
                registry = latest;
                return pretty(latest);
            },
            LockScope::AllProcesses));
    }
    return rebase_records(files, registry, old_root, new_root);
}

Result<std::string> update_storage_root_impl(
    StorageContext const& context, std::optional<std::string> const& requested, StoreMovedStep const& after_move)
{
    if (storage_dir_from_env(context))
        return fail_text(std::string(kEnvLockedText));
    // Resolved once before the store is taken: a first start may still move
    // an older store into place, and that move takes the store itself.
    if (auto settled = resolve_storage_root(context); !settled)
        return fail("读取当前数据目录失败：{}", settled.error());

    fs::path target;
    std::string requested_text = requested ? trim_text(*requested) : std::string();
    if (!requested_text.empty()) {
        target = requested_text;
        if (auto writable = ensure_dir_writable(target); !writable)
            return fail("目标目录不可写：{}（{}）", path_to_string(target), writable.error());
    } else {
        auto preferred = preferred_storage_root(context);
        if (!preferred)
            return fail("解析默认数据目录失败：{}", preferred.error());
        target = *preferred;
    }

    // The store stays taken until the new root is recorded: an operation that
    // waited for the move resolves the root again and must find the new one.
    auto store_move = TRY(acquire_store_move());
    auto current = resolve_storage_root(context);
    if (!current)
        return fail("读取当前数据目录失败：{}", current.error());
    log::get(kLogTarget)->info("set_managed_storage_root: {} -> {}", log::outside(*current), log::outside(target));
    // Another korvel on the new root would work on the store while it arrives.
    if (auto created = make_dirs(*context.files, target); !created)
        return fail("创建数据目录失败：{}", created.error());
    auto target_lock = TRY(lock_new_storage_root(target));

    if (!same_path(*current, target)) {
        if (auto moved = migrate_storage_root(context, *current, target); !moved)
            return fail("迁移数据目录失败：{} -> {}（{}）", path_to_string(*current), path_to_string(target), moved.error());
    }
    if (auto saved = save_storage_root_setting(context, target); !saved)
        return fail("保存数据目录配置失败：{}", saved.error());
    if (auto created = make_dirs(*context.files, target); !created)
        return fail("创建数据目录失败：{}", created.error());
    keep_storage_root_lock(std::move(target_lock));
    if (after_move)
        TRY(after_move(*current, target));
    return path_to_string(target);
}

Result<void> migrate_legacy_app_data_dirs(StorageContext const& context)
{
    auto& files = *context.files;
    auto app_data = TRY(app_data_dir(context));
    TRY(resolve_storage_root(context));
    // The root that receives the folders is resolved under the store: a root
    // change that ran meanwhile has moved the store elsewhere.
    auto store_move = TRY(acquire_store_move());
    auto root = TRY(resolve_storage_root(context));
    if (!same_path(app_data, root)) {
        for (auto folder : kLegacyAppDataFolders) {
            fs::path source = app_data / folder;
            if (kind_of(files, source) == Kind::Missing)
                continue;
            fs::path target = root / folder;
            auto moved = check_merge(files, source, target);
            if (moved)
                moved = move_path_merge(context, source, target);
            if (moved)
                log::get(kLogTarget)->info("legacy migrate {} -> {}", log::outside(source), log::outside(target));
            else
                log::get(kLogTarget)->warn("legacy migrate {} 失败: {}", folder, log::outside(moved.error()));
        }
    }
    for (auto folder : kWorkFolders) {
        if (kind_of(files, app_data / folder) != Kind::Missing)
            (void)remove_tree(files, app_data / folder);
    }
    return {};
}

}
