/*
 * Adapts the record database of an imported pack to the mods actually on disk.
 * validate_pack_sidecar checks the database, reads its rows and has rewrite_rows delete or clean
 * them in one transaction. Only after that handle is closed does it run the caller's sync, reload
 * the records and store their order as the game's load order. Changing the order of these steps
 * would let the sync see rows that have not been cleaned yet.
 */
#include "library/pack_sidecar.h"

#include <cassert>

#include <SQLiteCpp/Statement.h>

#include "archive/entry_paths.h"
#include "base/clock.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "games/managed_mods.h"
#include "library/image_files.h"
#include "library/mod_localization.h"
#include "model/codecs.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

struct StoredRow {
    std::string key;
    std::string metadata_json;
};

// Reads only the first result row, which is "ok" for a sound database. No row at all gives an
// empty string, which the caller reports as damage.
Result<std::string> quick_check(SQLite::Database& db)
{
    try {
        SQLite::Statement statement(db, "PRAGMA quick_check");
        if (!statement.executeStep())
            return std::string();
        return statement.getColumn(0).getString();
    } catch (std::exception const& error) {
        return fail("整合包 sidecar DB 校验失败：{}", storage::sqlite_error_to_string(error));
    }
}

// Copies the rows out first, so that rewrite_rows does not change the table while a SELECT is
// still stepping through it.
Result<std::vector<StoredRow>> read_rows(SQLite::Database& db)
{
    std::vector<StoredRow> rows;
    try {
        SQLite::Statement statement(db, "SELECT key, metadata_json FROM mod_sidecar");
        while (statement.executeStep())
            rows.push_back({statement.getColumn(0).getString(), statement.getColumn(1).getString()});
    } catch (std::exception const& error) {
        return fail_text(storage::sqlite_error_to_string(error));
    }
    return rows;
}

Result<void> delete_sidecar_row(SQLite::Database& db, std::string const& key)
{
    try {
        SQLite::Statement statement(db, "DELETE FROM mod_sidecar WHERE key = ?1");
        statement.bind(1, key);
        statement.exec();
    } catch (std::exception const& error) {
        return fail_text(storage::sqlite_error_to_string(error));
    }
    return {};
}

Result<void> update_sidecar_row(SQLite::Database& db, std::string const& key, std::string const& json_text)
{
    try {
        SQLite::Statement statement(db, "UPDATE mod_sidecar SET metadata_json = ?1, updated_at = ?2 WHERE key = ?3");
        statement.bind(1, json_text);
        statement.bind(2, static_cast<std::int64_t>(unix_now_secs()));
        statement.bind(3, key);
        statement.exec();
    } catch (std::exception const& error) {
        return fail_text(storage::sqlite_error_to_string(error));
    }
    return {};
}

// A relative text of the pack (either slash) that stays below its base.
bool stays_inside(std::string_view text)
{
    return archive::sanitize_archive_entry_path(text).has_value();
}

// Looks for the plain name first and then the disabled form, so "Foo" wins over "Foo.disabled"
// when both exist. A link counts by itself, even if its target is missing. A failed query can give
// a type other than not_found, hence the extra test of the error.
std::optional<fs::path> find_mod(fs::path const& mods_dir, std::string const& key)
{
    std::error_code error;
    if (fs::symlink_status(mods_dir / key, error).type() != fs::file_type::not_found && !error)
        return mods_dir / key;
    error.clear();
    if (fs::symlink_status(mods_dir / (key + ".disabled"), error).type() != fs::file_type::not_found && !error)
        return mods_dir / (key + ".disabled");
    return std::nullopt;
}

// The commit is reached only when no row has failed. A bad key or a mod that is not on disk costs
// just its own row, but unreadable metadata fails the whole call. Keys are tested before parsing,
// so damaged metadata under a bad key is simply deleted.
Result<void> rewrite_rows(SQLite::Database& db, fs::path const& mods_dir, std::vector<StoredRow> const& rows)
{
    auto transaction = TRY(storage::SidecarWriteTransaction::begin(db));
    for (auto const& row : rows) {
        if (!is_valid_pack_key(row.key)) {
            TRY(delete_sidecar_row(db, row.key));
            continue;
        }
        auto record = model::read_sidecar_metadata(row.metadata_json);
        if (!record)
            return fail("整合包 sidecar 元数据损坏（{}）：{}", row.key, record.error());
        auto found = find_mod(mods_dir, row.key);
        if (!found) {
            TRY(delete_sidecar_row(db, row.key));
            continue;
        }
        clear_foreign_record_state(*record);
        // Uses the path that was found, which may be the ".disabled" form, not one rebuilt from
        // the key.
        TRY(refresh_mod_file_stats(*found, *record));
        TRY(update_sidecar_row(db, row.key, json::write_compact(*record)));
    }
    return transaction.commit();
}

}

bool is_valid_pack_key(std::string_view key)
{
    if (key.empty() || trim_text(key) != key || key.starts_with('.') || key.ends_with(".disabled"))
        return false;
    // The explicit length 4 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it.
    if (key.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos)
        return false;
    return !games::managed_subfolder_name(key).has_value();
}

// Enabled state and deployment lists are cleared together, so the record claims no file, root or
// folder on this machine.
void clear_foreign_record_state(model::SidecarModMetadata& record)
{
    record.enabled = false;
    record.last_enabled_unix.reset();
    record.installed_files.clear();
    record.replaced_roots.clear();
    record.created_dirs.clear();
    // A target outside the game folder would let the pack's maker choose
    // where a deployment on this machine writes.
    if (record.install_target_dir && !stays_inside(*record.install_target_dir))
        record.install_target_dir.reset();
    // Reset even when the target folder above was kept.
    record.install_path_type = std::string(model::kDefaultPathType);
    record.quick_app_path.reset();
    // An image may be an address or a relative path inside the base; anything else is dropped.
    if (record.image && !is_image_address(*record.image) && !stays_inside(*record.image))
        record.image.reset();
}

Result<void> validate_pack_sidecar(storage::StorageContext const& context, std::string const& game_id,
    fs::path const& mods_dir, ExistingModsSync const& sync)
{
    {
        auto db = TRY(storage::open_sidecar_db(mods_dir));
        auto check = TRY(quick_check(*db));
        if (check != "ok")
            return fail("整合包 sidecar DB 损坏：{}", check);
        auto rows = TRY(read_rows(*db));
        TRY(rewrite_rows(*db, mods_dir, rows));
    }
    // Every setup is built with the reconciliation of its caller.
    assert(sync);
    TRY(sync(game_id, mods_dir));
    // Read again after the sync, because the rows read earlier no longer describe the store.
    auto records = TRY(storage::load_all_sidecars(mods_dir, game_id));
    auto keys = storage::keys_in_sequence_order(records);
    if (keys.empty())
        return fail_text("整合包导入后没有生成有效的 MOD 元数据。");
    TRY(storage::update_user_games(context, [&](std::vector<model::UserGame>& games) -> Result<void> {
        for (auto& game : games) {
            if (game.id == game_id) {
                // The stored order is replaced, not merged, so names that have no record drop out.
                game.mod_order = keys;
                return {};
            }
        }
        // An unknown game is an error here, as the new order would have nowhere to go.
        return fail_text("未找到对应的游戏。");
    }));
    return {};
}

}
