/*
 * Opens sidecar databases in temporary folders and checks what opening does to a new, older,
 * foreign or broken file, then how space is reclaimed and how write transactions end. Opening
 * creates the folder, the file and the mod_sidecar table as needed and switches the connection to
 * write-ahead mode. A file that was already there without the table causes a logged warning, which
 * the tests count through a log capture made before the open. Rows are written with plain SQL, so
 * the checks depend on the table's columns and not on the record format.
 */
#include "storage/sidecar_db.h"

#include <latch>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

// Has to be given the connection under test: SQLite keeps synchronous per connection, so a second
// handle to the same file would report its own setting.
std::string pragma_text(SQLite::Database& db, char const* pragma)
{
    SQLite::Statement statement(db, pragma);
    EXPECT_TRUE(statement.executeStep());
    return statement.getColumn(0).getString();
}

bool table_exists(SQLite::Database& db, char const* name)
{
    SQLite::Statement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    statement.bind(1, name);
    return statement.executeStep();
}

// Counts the captured lines that say the table is missing; other log output does not disturb the
// number.
int warnings(test::LogCapture const& logs)
{
    int count = 0;
    for (auto const& line : logs.lines())
        if (line.message.find("sidecar DB 里没有 mod_sidecar 表") != std::string::npos)
            ++count;
    return count;
}

TEST(SidecarDb, CreatesFolderFileAndTableInWriteAheadMode)
{
    test::TempTree tree;
    test::LogCapture logs;
    auto const mods = tree.path("games/a/mods");
    auto db = open_sidecar_db(mods);
    ASSERT_TRUE(db) << db.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(mods / ".mod-manager.db"));
    EXPECT_EQ(pragma_text(**db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma_text(**db, "PRAGMA synchronous"), "1"); // NORMAL
    EXPECT_EQ(count_sidecars(**db).value(), 0);
    // A file that did not exist before is expected to lack the table, so creating it gives no
    // warning.
    EXPECT_EQ(warnings(logs), 0);
}

TEST(SidecarDb, ReopenKeepsRowsAndCounts)
{
    test::TempTree tree;
    {
        // The inner scope closes this connection, so the second open has to find the three rows in
        // the file.
        auto db = open_sidecar_db(tree.root()).value();
        for (auto key : {"a", "b", "c"}) {
            SQLite::Statement insert(*db, "INSERT INTO mod_sidecar (key, metadata_json, updated_at) VALUES (?1, '{}', 0)");
            insert.bind(1, key);
            insert.exec();
        }
    }
    test::LogCapture logs;
    auto db = open_sidecar_db(tree.root());
    ASSERT_TRUE(db);
    EXPECT_EQ(count_sidecars(**db).value(), 3);
    EXPECT_EQ(pragma_text(**db, "PRAGMA synchronous"), "1");
    EXPECT_EQ(warnings(logs), 0);
}

TEST(SidecarDb, OlderRollbackJournalFileIsMovedToWriteAhead)
{
    test::TempTree tree;
    {
        // Opened directly through SQLite, the file gets its default rollback journal; the later
        // open must switch the mode and keep the row.
        SQLite::Database old(tree.path(".mod-manager.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("CREATE TABLE mod_sidecar (key TEXT PRIMARY KEY, metadata_json TEXT NOT NULL, updated_at INTEGER NOT NULL);"
                 "INSERT INTO mod_sidecar VALUES ('x', '{}', 1);");
    }
    auto db = open_sidecar_db(tree.root());
    ASSERT_TRUE(db);
    EXPECT_EQ(pragma_text(**db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(count_sidecars(**db).value(), 1);
}

TEST(SidecarDb, RebuildsTableInEmptyFileOrForeignDatabaseAndWarnsOnce)
{
    test::TempTree tree;
    // SQLite accepts a file of zero bytes as an empty database, so this case opens without error
    // and merely lacks the table.
    tree.write("empty/.mod-manager.db", "");
    {
        // The comma expression creates the folder and then yields the open flags. Arguments are
        // evaluated before the constructor runs, so the folder exists by the time SQLite creates
        // the file in it.
        SQLite::Database other(tree.path("other/.mod-manager.db").string(),
            (std::filesystem::create_directories(tree.path("other")), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
        other.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept');");
    }
    for (auto folder : {"empty", "other"}) {
        SCOPED_TRACE(folder);
        test::LogCapture logs;
        auto db = open_sidecar_db(tree.path(folder));
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(warnings(logs), 1);
        EXPECT_NE(logs.text().find(path_to_string(tree.path(folder) / ".mod-manager.db")), std::string::npos);
        EXPECT_TRUE(table_exists(**db, "mod_sidecar"));
        EXPECT_EQ(count_sidecars(**db).value(), 0);
    }
    // Opened once more to show that the foreign table survived: the missing table is added beside
    // what is there, and the file is not replaced.
    auto db = open_sidecar_db(tree.path("other")).value();
    EXPECT_TRUE(table_exists(*db, "notes"));
}

TEST(SidecarDb, TextFileAtDatabasePathFailsAndIsLeftInPlace)
{
    test::TempTree tree;
    // Longer than SQLite's 100-byte file header, so there is a full header to read and it is not
    // that of a database.
    std::string const text(2048, 'x');
    tree.write(".mod-manager.db", text);
    test::LogCapture logs;
    auto db = open_sidecar_db(tree.root());
    ASSERT_FALSE(db);
    auto const lead = "初始化 sidecar DB 失败 " + path_to_string(tree.path(".mod-manager.db")) + ": ";
    EXPECT_EQ(db.error().substr(0, lead.size()), lead);
    EXPECT_GT(db.error().size(), lead.size());
    // The warning comes even though the open fails, so it does not mean that the table was
    // rebuilt.
    EXPECT_EQ(warnings(logs), 1);
    EXPECT_EQ(tree.read(".mod-manager.db"), text);
}

TEST(SidecarDb, FileInTheWayOfTheFolderGivesTheBareSystemText)
{
    test::TempTree tree;
    tree.write("blocker", "x");
    // The folder can't be made because its parent is a file. This error comes before SQLite is
    // involved and carries no lead text with the database path, unlike the failure above.
    auto db = open_sidecar_db(tree.path("blocker/mods"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "Not a directory (os error 20)");
}

TEST(SidecarDb, ManyThreadsOpeningOneNewFolderAllSucceed)
{
    test::TempTree tree;
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The latch holds each thread until all eight have arrived, so they race to create the
            // same folder, file and table. An open that gave up on a busy database would show
            // here.
            start.arrive_and_wait();
            auto db = open_sidecar_db(tree.path("mods"));
            if (!db)
                errors[i] = db.error();
            else if (auto count = count_sidecars(**db); !count)
                errors[i] = count.error();
        });
    for (auto& thread : threads)
        thread.join();
    // Each thread wrote only its own slot and has been joined, so the strings can be read without
    // a lock.
    for (auto const& error : errors)
        EXPECT_EQ(error, "");
}

// The file's bytes with its write-ahead journal.
std::uintmax_t file_bytes(std::filesystem::path const& mods)
{
    std::uintmax_t bytes = 0;
    for (auto const* suffix : {"", "-wal"}) {
        std::error_code error;
        // A missing journal is no failure: the error code form of file_size reports it, and the
        // file then adds nothing to the sum.
        auto size = std::filesystem::file_size(sidecar_db_path(mods).string() + suffix, error);
        if (!error)
            bytes += size;
    }
    return bytes;
}

TEST(SidecarDb, FreeSpaceGoesBackOnlyWhenMuchOfTheFileIsFree)
{
    struct Case {
        char const* name;
        int removed_bytes; // of the row deleted beside a small one that stays
        bool rewritten;
    };
    // 4 << 20 is 4 MiB and 64 << 10 is 64 KiB. Deleting the large row leaves nearly the whole file
    // free, so it is rewritten and must end below 256 KiB; the small one frees too little to be
    // worth a rewrite, and the call returns false.
    for (auto const& c : {Case {"a large row gone", 4 << 20, true}, Case {"a small row gone", 64 << 10, false}}) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        auto const mods = tree.path("mods");
        auto db = open_sidecar_db(mods);
        ASSERT_TRUE(db) << db.error();
        auto write = [&](char const* key, int bytes) {
            SQLite::Statement insert(**db, "INSERT INTO mod_sidecar (key, metadata_json, updated_at) VALUES (?1, ?2, 0)");
            insert.bind(1, key);
            insert.bind(2, std::string(static_cast<std::size_t>(bytes), 'x'));
            insert.exec();
        };
        write("stays", 1000);
        write("goes", c.removed_bytes);
        // Taken while both rows are stored, and used just for the failure message.
        auto const before = file_bytes(mods);
        (*db)->exec("DELETE FROM mod_sidecar WHERE key = 'goes'");
        auto reclaimed = reclaim_free_space(**db);
        ASSERT_TRUE(reclaimed) << reclaimed.error();
        EXPECT_EQ(*reclaimed, c.rewritten);
        if (c.rewritten) {
            EXPECT_LT(file_bytes(mods), std::uintmax_t(256) << 10) << "before: " << before;
        }
        EXPECT_EQ(count_sidecars(**db).value(), 1);
        // The journal mode has to be the same after a rewrite, as other users of the file rely on
        // it staying write-ahead.
        EXPECT_EQ(pragma_text(**db, "PRAGMA journal_mode"), "wal");
    }
}

TEST(SidecarDb, WriteTransactionRollsBackUnlessCommitted)
{
    test::TempTree tree;
    auto db = open_sidecar_db(tree.root()).value();
    {
        // The object is left uncommitted on purpose: its destructor at the end of the scope must
        // undo the insert. It must also end the transaction, since SQLite does not nest them and
        // the next begin on this connection would fail.
        auto transaction = SidecarWriteTransaction::begin(*db).value();
        db->exec("INSERT INTO mod_sidecar VALUES ('a', '{}', 0)");
    }
    EXPECT_EQ(count_sidecars(*db).value(), 0);
    auto transaction = SidecarWriteTransaction::begin(*db).value();
    db->exec("INSERT INTO mod_sidecar VALUES ('a', '{}', 0)");
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(count_sidecars(*db).value(), 1);
}

}
}
