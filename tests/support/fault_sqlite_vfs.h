#pragma once

// A SQLite VFS for tests: it passes every call to the system's default one
// and, while it lives, is the default itself, so every database the program
// opens goes through it. It counts the writes to databases and their
// journals and can fail the k-th with a chosen SQLite error (an I/O error or
// a full disk), as a failing disk under a record write would.

#include <atomic>

struct sqlite3_vfs;

namespace korvel::test {

class FaultSqliteVfs {
public:
    FaultSqliteVfs();
    ~FaultSqliteVfs();
    FaultSqliteVfs(FaultSqliteVfs const&) = delete;
    FaultSqliteVfs& operator=(FaultSqliteVfs const&) = delete;

    // `code`: SQLITE_IOERR_WRITE or SQLITE_FULL, say.
    void fail_at(int k, int code);
    // Forgets the count and the fault.
    void reset();
    int writes() const;

    // Used by the file wrappers; not for tests.
    struct State {
        std::atomic<int> writes {0};
        std::atomic<int> fail_at {0};
        std::atomic<int> code {0};
    };

private:
    State m_state;
    sqlite3_vfs* m_vfs = nullptr;
    sqlite3_vfs* m_previous = nullptr;
};

}
