/*
 * Opens a mods folder's SQLite database, sets it up where needed, and wraps the counting,
 * compacting and write transactions done on it. Readers first try an open that leaves table and
 * journal mode alone, and fall back to the full open inside the game's write step. The full open
 * creates the table and switches the journal under a mutex shared by the whole process. Functions
 * given a connection borrow it, so the caller must keep it alive, above all while a transaction
 * refers to it.
 */
#include "storage/sidecar_db.h"
#include "storage/sidecar_journal.h"
#include "platform/file_layer.h"
#include "base/file_tree.h"

#include <mutex>
#include <system_error>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "base/log.h"
#include "base/text/utf8.h"
#include "storage/write_locks.h"

namespace korvel::storage {

namespace {

// Kept byte for byte: files made by earlier versions were created by it.
constexpr char const* kCreateBatch = "CREATE TABLE IF NOT EXISTS mod_sidecar (\n"
                                     "                 key TEXT PRIMARY KEY,\n"
                                     "                 metadata_json TEXT NOT NULL,\n"
                                     "                 updated_at INTEGER NOT NULL\n"
                                     "             );\n"
                                     "             PRAGMA journal_mode = WAL;";

// A query that throws counts as "no table". In open_sidecar_db this leads on to the create batch,
// whose own failure is then reported to the caller.
bool has_sidecar_table(SQLite::Database& db)
{
    try {
        SQLite::Statement probe(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'mod_sidecar'");
        return probe.executeStep();
    } catch (std::exception const&) {
        return false;
    }
}

void run_ignoring_failure(SQLite::Database& db, char const* sql)
{
    try {
        SQLite::Statement statement(db, sql);
        while (statement.executeStep()) { }
    } catch (std::exception const&) {
    }
}

bool has_wal_journal(SQLite::Database& db)
{
    try {
        SQLite::Statement mode(db, "PRAGMA journal_mode");
        return mode.executeStep() && mode.getColumn(0).getString() == "wal";
    } catch (std::exception const&) {
        return false;
    }
}

// An existing file that needs no write to be used: none when it is missing,
// lacks the table or still has the old journal.
SidecarDb open_whole_existing(std::filesystem::path const& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    try {
        // Opened without OPEN_CREATE, so a file that vanished since the check above is not made
        // anew here; the open throws and the caller falls back.
        auto db = std::make_unique<SQLite::Database>(
            path.string(), SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kSidecarBusyTimeoutMs);
        sqlite3_extended_result_codes(db->getHandle(), 1);
        if (!has_sidecar_table(*db) || !has_wal_journal(*db))
            return nullptr;
        run_ignoring_failure(*db, "PRAGMA synchronous = NORMAL");
        return db;
    } catch (std::exception const&) {
        return nullptr;
    }
}

}

std::filesystem::path sidecar_db_path(std::filesystem::path const& mods_dir)
{
    return mods_dir / std::string(kSidecarDbFileName);
}

std::string sqlite_error_to_string(std::exception const& error)
{
    return error.what();
}

Result<SidecarDb> open_sidecar_db(std::filesystem::path const& mods_dir)
{
    std::error_code ec;
    auto const found = std::filesystem::status(mods_dir, ec);
    if (ec || !std::filesystem::exists(found)) {
        TRY(make_dirs(platform::posix_file_layer(), mods_dir));
    }

    auto const path = sidecar_db_path(mods_dir);
    std::error_code exists_ec;
    // Asked before the open below, which creates a missing file. It only decides whether a missing
    // table is worth a warning: a new file is expected to have none.
    bool const existed = std::filesystem::exists(path, exists_ec);
    auto const path_text = path_to_string(path);

    SidecarDb db;
    try {
        db = std::make_unique<SQLite::Database>(path.string(),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kSidecarBusyTimeoutMs);
        sqlite3_extended_result_codes(db->getHandle(), 1);
    } catch (std::exception const& error) {
        return fail("打开 sidecar DB 失败 {}: {}", path_text, sqlite_error_to_string(error));
    }

    // The table and the journal mode are set up by one connection of this
    // process at a time: switching a new file to the write-ahead journal
    // needs it alone, and SQLite answers "database is locked" at once,
    // without waiting, to a second connection that sets up the same file
    // meanwhile.
    static std::mutex setting_up;
    std::unique_lock setup(setting_up);
    if (!has_sidecar_table(*db)) {
        if (existed) {
            auto logger = log::get("korvel_lib::mod_manager");
            if (logger->should_log(spdlog::level::warn))
                logger->warn(
                    "sidecar DB 里没有 mod_sidecar 表（文件被替换/复制不完整？），重建表：{}", log::outside(path_text));
        }
        try {
            db->exec(kCreateBatch);
        } catch (std::exception const& error) {
            auto message = sqlite_error_to_string(error);
            db.reset();
            return fail("初始化 sidecar DB 失败 {}: {}", path_text, message);
        }
    } else {
        // Files from before the write-ahead journal keep their table; the mode
        // is persistent, so this changes nothing on a file that has it.
        run_ignoring_failure(*db, "PRAGMA journal_mode = WAL");
    }
    setup.unlock();
    // Unlike the journal mode, this setting is not stored in the file, so every open has to set it
    // again.
    run_ignoring_failure(*db, "PRAGMA synchronous = NORMAL");
    return db;
}

// By default the last connection to close moves the write-ahead journal into the database file and
// deletes it. With this flag set, closing this connection skips that work, and the journal stays
// beside the file for a later connection to use.
void leave_journal_on_close(SQLite::Database& db)
{
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Result<SidecarDb> open_sidecar_db_for_reading(std::filesystem::path const& mods_dir, std::string_view game_id)
{
    if (auto db = open_whole_existing(sidecar_db_path(mods_dir)))
        return db;
    return with_game_write_step(game_id, "create_sidecar_db", [&] { return open_sidecar_db(mods_dir); });
}

Result<std::int64_t> count_sidecars(SQLite::Database& db)
{
    try {
        SQLite::Statement count(db, "SELECT COUNT(*) FROM mod_sidecar");
        if (!count.executeStep())
            return fail_text("SELECT COUNT(*) returned no row");
        return count.getColumn(0).getInt64();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

// Must run outside a transaction, since VACUUM fails inside one.
Result<bool> reclaim_free_space(SQLite::Database& db)
{
    try {
        auto pragma = [&](char const* sql) {
            SQLite::Statement statement(db, sql);
            return statement.executeStep() ? statement.getColumn(0).getInt64() : std::int64_t(0);
        };
        auto const free_pages = pragma("PRAGMA freelist_count");
        auto const pages = pragma("PRAGMA page_count");
        auto const page_size = pragma("PRAGMA page_size");
        // With pages of 4096 bytes, 300 free of 1000 pass both tests: 1228800 bytes is over
        // 1048576, and 1200 is not below 1000. The same 300 of 2000 fail the second test, and 200
        // free pages fail the first at 819200 bytes.
        if (free_pages * page_size < kReclaimFreeBytes || free_pages * 4 < pages)
            return false;
        db.exec("VACUUM");
        // The rewrite went into the write-ahead journal: moved into the file and the journal cut to nothing.
        SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        while (checkpoint.executeStep()) { }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return true;
}

Result<SidecarWriteTransaction> SidecarWriteTransaction::begin(SQLite::Database& db)
{
    try {
        db.exec("BEGIN IMMEDIATE");
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return SidecarWriteTransaction(db);
}

SidecarWriteTransaction::SidecarWriteTransaction(SidecarWriteTransaction&& other) noexcept
    : m_db(other.m_db)
    , m_open(other.m_open)
{
    // The moved-from object must not roll back in its destructor, or it would end the transaction
    // that now belongs to the new one.
    other.m_open = false;
}

SidecarWriteTransaction::~SidecarWriteTransaction()
{
    if (!m_open)
        return;
    // An exception leaving a destructor would end the program, so a failed rollback is swallowed.
    try {
        m_db->exec("ROLLBACK");
    } catch (std::exception const&) {
    }
}

Result<void> SidecarWriteTransaction::commit()
{
    // Cleared before COMMIT runs, so the destructor does nothing afterwards whether it succeeds or
    // not; a failure is rolled back right here.
    m_open = false;
    try {
        m_db->exec("COMMIT");
    } catch (std::exception const& error) {
        try {
            // A COMMIT refused because the database is busy leaves the transaction open, and the
            // connection could not begin another. The caller still gets the message of the COMMIT,
            // not of this rollback.
            m_db->exec("ROLLBACK");
        } catch (std::exception const&) {
        }
        return fail_text(sqlite_error_to_string(error));
    }
    return {};
}

}
