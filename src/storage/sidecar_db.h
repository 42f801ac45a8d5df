#pragma once

// The sidecar database of one mods folder: ".mod-manager.db" with the table
// `mod_sidecar` (one row per mod: key, the record as JSON, time of the write).
//
// Every operation opens its own connection with open_sidecar_db, uses it on
// one thread for its whole run and drops it when it returns; connections are
// never cached or shared. The journal is write-ahead with synchronous NORMAL,
// and a connection waits up to five seconds for another one's lock.
//
// SQLiteCpp reports failures by throwing SQLite::Exception; everything here
// catches at the call and answers the database's own message instead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "base/result.h"

namespace korvel::storage {

inline constexpr std::string_view kSidecarDbFileName = ".mod-manager.db";
inline constexpr int kSidecarBusyTimeoutMs = 5000;

using SidecarDb = std::unique_ptr<SQLite::Database>;

std::filesystem::path sidecar_db_path(std::filesystem::path const& mods_dir);

// Opens (creating the folder, the file and the table where missing).
Result<SidecarDb> open_sidecar_db(std::filesystem::path const& mods_dir);

// The same for an operation that only reads `game_id`'s records: a database
// that is already whole opens without any lock; creating the folder, the file
// or the table (or moving an old file to the write-ahead journal) is a write
// and runs as the game's write step, under the operation text
// "create_sidecar_db".
Result<SidecarDb> open_sidecar_db_for_reading(std::filesystem::path const& mods_dir, std::string_view game_id);

Result<std::int64_t> count_sidecars(SQLite::Database& db);

// What the file gives back once rows are gone: with free pages of at least
// kReclaimFreeBytes that make a quarter of the file or more (a deleted mod of
// many files, say), the file is rewritten without them (VACUUM) and the
// write-ahead journal, which then holds the rewrite, is emptied into it.
// Answers whether it rewrote the file. It only saves space: the caller logs
// a failure (another connection reading, a full disk) and goes on.
inline constexpr std::int64_t kReclaimFreeBytes = std::int64_t(1) << 20;
Result<bool> reclaim_free_space(SQLite::Database& db);

std::string sqlite_error_to_string(std::exception const& error);

// A write transaction begun with BEGIN IMMEDIATE: the write lock is taken up
// front (waiting out the busy timeout), since a deferred transaction that reads
// first and then writes fails at once with SQLITE_BUSY under a write-ahead
// journal. Rolled back unless committed.
class SidecarWriteTransaction {
public:
    static Result<SidecarWriteTransaction> begin(SQLite::Database& db);
    SidecarWriteTransaction(SidecarWriteTransaction&& other) noexcept;
    SidecarWriteTransaction& operator=(SidecarWriteTransaction&&) = delete;
    SidecarWriteTransaction(SidecarWriteTransaction const&) = delete;
    ~SidecarWriteTransaction();

    Result<void> commit();

private:
    explicit SidecarWriteTransaction(SQLite::Database& db)
        : m_db(&db)
    {
    }
    SQLite::Database* m_db;
    bool m_open = true;
};

}
