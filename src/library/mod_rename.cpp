#include "library/mod_rename.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/text/path_text.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/file_tree.h"
#include "deploy/backups.h"
#include "deploy/install_modes.h"
#include "deploy/pak_assignments.h"
#include "games/game_view.h"
#include "library/library_log.h"
#include "library/mod_import.h"
#include "platform/folders.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModMissing = "目标模组不存在。";
constexpr std::string_view kNameTaken = "新的模组文件名已存在。";
constexpr std::string_view kKeyHeld = "新的模组文件名仍被一个已删除模组的记录占用，它在游戏目录中还有部署的文件。";
constexpr std::string_view kCopySuffix = " 副本";

// What becomes of the source: it moves to the new name, or stays beside its copy.
enum class MoveKind { Rename,
    Copy };

struct ModMove {
    fs::path mods_dir;
    fs::path from;
    fs::path to;
    std::string new_name;
};

// The checks both commands make before anything is touched.
Result<ModMove> checked_move(storage::StorageContext const& context, std::string_view game_id,
    std::string const& file_name, std::string const& new_file_name, MoveKind kind)
{
    model::UserGame game;
    {
        auto games = TRY(storage::load_user_games(context));
        game = TRY(games::find_game_by_id(games, game_id));
    }
    if (!game.mods_dir || trim_text(*game.mods_dir).empty())
        return fail_text("当前游戏还没有配置模组目录。");
    ModMove move;
    move.new_name = TRY(validate_file_name(new_file_name));
    // The new name's key names the record: "x..disabled" would key it ".".
    TRY(storage::checked_mod_key(move.new_name));
    // Anything but one entry name would reach outside the mods folder.
    if (!is_one_path_component(file_name) || !is_one_path_component(storage::mod_key_for(file_name)))
        return fail_text(std::string(kModMissing));
    move.mods_dir = fs::path(*game.mods_dir);
    move.from = move.mods_dir / file_name;
    move.to = move.mods_dir / move.new_name;
    if (!context.files->lstat(move.from))
        return fail_text(std::string(kModMissing));
    if (context.files->lstat(move.to))
        return fail_text(std::string(kNameTaken));
    // Another mod under the new name's other form holds the record of that key.
    // A copy under the source's other form would share the source's record.
    auto const new_key = storage::mod_key_for(move.new_name);
    bool const same_key = new_key == storage::mod_key_for(file_name);
    if (same_key && kind == MoveKind::Copy)
        return fail_text(std::string(kNameTaken));
    if (!same_key && storage::mod_entry_exists(move.mods_dir, new_key))
        return fail_text(std::string(kNameTaken));
    // The record of a deleted mod that still owns files in the game is the
    // only way back to them (its backups among them): never replaced.
    // A database that does not open replaces no record: the record move
    // fails on it as well and puts the file back.
    if (!same_key) {
        if (auto db = storage::open_sidecar_db_for_records(move.mods_dir, game_id);
            db && TRY(storage::held_record_keys(**db)).contains(new_key))
            return fail_text(std::string(kKeyHeld));
    }
    return move;
}

// The record of a mod that has never been deployed: what placed the
// original's files into the game (and would restore or delete them when
// switched) stays the original's alone.
model::SidecarModMetadata copy_record(model::SidecarModMetadata record)
{
    if (record.name && !trim_text(*record.name).empty())
        *record.name += kCopySuffix;
    record.enabled = false;
    record.sequence.reset();
    record.qv_uuid.reset();
    record.installed_files.clear();
    record.replaced_roots.clear();
    record.created_dirs.clear();
    record.last_enabled_unix.reset();
    // A hidden record waits for deployed files to be cleared; the copy has none.
    record.hidden.reset();
    return record;
}

Result<void> copy_sidecar_row(ModMove const& move, std::string_view game_id, std::string const& file_name)
{
    auto db = TRY(storage::open_sidecar_db_for_records(move.mods_dir, game_id));
    auto const key = storage::mod_key_for(file_name);
    auto row = TRY(storage::select_sidecar(*db, key));
    switch (row.state) {
    case storage::SidecarRow::State::Missing:
        return {};
    case storage::SidecarRow::State::Unreadable:
        return fail("模组 {} 的 sidecar 记录无法解析，无法复制：{}", key, row.fault);
    case storage::SidecarRow::State::Found:
        break;
    }
    return storage::upsert_sidecar(*db, storage::mod_key_for(move.new_name), copy_record(std::move(row.record)));
}

// Links (or copies) every file of a backup folder into a new one, its
// folders private to the user; links and special files are left out.
Result<void> link_tree(FileLayer& files, fs::path const& from, fs::path const& to)
{
    TreeCopyPolicy const policy {
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
        .make_folder = [](FileLayer& layer, fs::path const& folder) -> Result<void> {
            if (auto made = layer.mkdir(folder, 0700); !made)
                return fail_text(os_error_text(made.error()));
            return {};
        },
        .copy_file = link_or_copy_file,
    };
    return copy_folder_tree(files, from, to, policy);
}

bool replace_prefix(std::string& text, std::string const& from, std::string const& to)
{
    if (text != from && !text.starts_with(from + "/"))
        return false;
    text = to + text.substr(from.size());
    return true;
}

// The backup sets a deployed mod made lie under its name, and other mods'
// records name its files as the lower owner of their targets: both follow
// the mod to its new name. The sets are linked into the new folder first and
// the records rewritten in one transaction; the old folder goes last, so a
// cut-off rename leaves a spare copy, never a record without its backups.
Result<void> carry_backups_and_claims(storage::StorageContext const& context, std::string_view game_id,
    fs::path const& mods_dir, std::string const& file_name, std::string const& new_name)
{
    auto const old_key = storage::mod_key_for(file_name);
    auto const new_key = storage::mod_key_for(new_name);
    if (old_key == new_key)
        return {};
    auto& files = *context.files;
    auto const new_dir = TRY(deploy::mod_backups_dir(context, game_id, new_key));
    std::vector<fs::path> old_dirs;
    for (auto const& name : {old_key, file_name}) {
        auto dir = TRY(deploy::mod_backups_dir(context, game_id, name));
        auto info = files.lstat(dir);
        if (info && info->type == FileType::Directory && std::ranges::find(old_dirs, dir) == old_dirs.end())
            old_dirs.push_back(dir);
    }
    if (!old_dirs.empty() && files.lstat(new_dir))
        return fail("备份目录已存在：{}", new_dir.string());
    std::vector<std::pair<std::string, std::string>> moves;
    for (auto const& dir : old_dirs) {
        // Both forms of the old name land in the one folder of the new key.
        auto const target = dir == old_dirs.front() ? new_dir : new_dir / dir.filename();
        if (auto linked = link_tree(files, dir, target); !linked) {
            (void)remove_tree(files, new_dir);
            return linked;
        }
        moves.emplace_back(dir.string(), target.string());
    }
    auto const old_sources = {(mods_dir / old_key).string(), (mods_dir / file_name).string()};
    auto const new_source = (mods_dir / new_name).string();
    auto written = [&]() -> Result<void> {
        auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
        auto records = TRY(storage::select_all_sidecars(*db));
        auto transaction = TRY(storage::SidecarWriteTransaction::begin(*db));
        for (auto& [key, record] : records) {
            bool changed = false;
            for (auto& entry : record.installed_files) {
                if (key == new_key && entry.backup_path)
                    for (auto const& [from, to] : moves)
                        changed |= replace_prefix(*entry.backup_path, from, to);
                if (entry.previous_deployment_owner_key == old_key) {
                    entry.previous_deployment_owner_key = new_key;
                    changed = true;
                }
                if (entry.previous_deployment_source_path)
                    for (auto const& from : old_sources)
                        changed |= replace_prefix(*entry.previous_deployment_source_path, from, new_source);
            }
            if (key == new_key)
                for (auto& root : record.replaced_roots)
                    for (auto const& [from, to] : moves)
                        changed |= replace_prefix(root.backup_path, from, to);
            if (changed)
                TRY(storage::upsert_sidecar(*db, key, record));
        }
        return transaction.commit();
    }();
    if (!written) {
        (void)remove_tree(files, new_dir);
        return written;
    }
    for (auto const& dir : old_dirs) {
        if (auto removed = remove_tree(files, dir); !removed)
            logger()->warn("rename_mod: old backups left: path={}, error={}", log::outside(dir), log::outside(removed.error()));
    }
    return {};
}

// The per-mod settings kept outside the record, under the record key: the
// install mode goes with the mod (a copy is deployed the way its original
// is), the pak files it was given stay with what deployed them.
Result<void> carry_mod_settings(storage::StorageContext const& context, std::string_view game_id,
    std::string_view from, std::string_view to, deploy::ModeCarry carry)
{
    if (storage::mod_key_for(from) == storage::mod_key_for(to))
        return {};
    TRY(deploy::carry_mod_install_mode(context, game_id, from, to, carry));
    if (carry == deploy::ModeCarry::Copy)
        return {};
    auto const old_key = deploy::pak_assignment_key(game_id, from);
    if (!TRY(deploy::read_pak_assignments(context)).contains(old_key))
        return {};
    return deploy::update_pak_assignments(context, [&](deploy::PakAssignmentMap& map) -> Result<void> {
        if (auto found = map.find(old_key); found != map.end()) {
            auto values = std::move(found->second);
            map.erase(found);
            map[deploy::pak_assignment_key(game_id, to)] = std::move(values);
        }
        return {};
    });
}

}

void replace_name_in_list(std::vector<std::string>& names, std::string_view old_name, std::string const& new_name)
{
    std::ranges::replace(names, std::string(old_name), new_name);
}

Result<void> rename_sidecar_row(
    fs::path const& mods_dir, std::string_view game_id, std::string_view file_name, std::string_view new_file_name)
{
    auto db = TRY(storage::open_sidecar_db_for_records(mods_dir, game_id));
    return storage::move_sidecar_row(*db, storage::mod_key_for(file_name), storage::mod_key_for(new_file_name));
}

Result<model::MessageResult> rename_mod(storage::StorageContext const& context, std::string_view game_id,
    std::string const& file_name, std::string const& new_file_name)
{
    auto move = TRY(checked_move(context, game_id, file_name, new_file_name, MoveKind::Rename));
    if (auto renamed = context.files->rename_no_replace(move.from, move.to); !renamed)
        return fail_text(os_error_text(renamed.error()));
    auto moved = rename_sidecar_row(move.mods_dir, game_id, file_name, move.new_name);
    if (moved) {
        moved = carry_mod_settings(context, game_id, file_name, move.new_name, deploy::ModeCarry::Move);
        if (moved)
            moved = carry_backups_and_claims(context, game_id, move.mods_dir, file_name, move.new_name);
        // The record goes back with the file: the mod stays whole under its old name.
        if (!moved)
            (void)rename_sidecar_row(move.mods_dir, game_id, move.new_name, file_name);
    }
    if (!moved) {
        auto back = context.files->rename_no_replace(move.to, move.from);
        auto const status = back ? std::string("成功") : "失败（" + os_error_text(back.error()) + "）";
        return fail("更新 MOD 元数据失败：{}；文件回滚={}", moved.error(), status);
    }
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        auto it = std::ranges::find(games, game_id, &model::UserGame::id);
        if (it == games.end())
            return fail_text(std::string(games::kGameNotFound));
        replace_name_in_list(it->mod_order, file_name, move.new_name);
        return {};
    }));
    logger()->info("rename_mod: game_id={}, from={}, to={}", log::outside(game_id), log::outside(file_name),
        log::outside(move.new_name));
    return model::MessageResult {"模组已重命名。", path_to_string(move.to)};
}

Result<model::MessageResult> duplicate_mod(storage::StorageContext const& context, std::string_view game_id,
    std::string const& file_name, std::string const& new_file_name)
{
    auto move = TRY(checked_move(context, game_id, file_name, new_file_name, MoveKind::Copy));
    auto copied = copy_import_source(*context.files, move.from, move.to);
    if (copied)
        copied = copy_sidecar_row(move, game_id, file_name);
    if (copied) {
        copied = carry_mod_settings(context, game_id, file_name, move.new_name, deploy::ModeCarry::Copy);
        // The copy's record goes with the copy; nothing else was written.
        if (!copied) {
            if (auto db = storage::open_sidecar_db_for_records(move.mods_dir, game_id))
                (void)storage::delete_sidecar(**db, storage::mod_key_for(move.new_name));
        }
    }
    if (!copied) {
        if (platform::path_entry_exists(move.to)) {
            if (auto removed = platform::remove_path(move.to); !removed)
                return fail("复制 MOD 失败：{}；清理未完成：副本文件：{}", copied.error(), removed.error());
        }
        return fail_text(copied.error());
    }
    logger()->info("duplicate_mod: game_id={}, from={}, to={}", log::outside(game_id), log::outside(file_name),
        log::outside(move.new_name));
    return model::MessageResult {"模组已复制。", path_to_string(move.to)};
}

}
