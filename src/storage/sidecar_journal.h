#pragma once

// How long a sidecar database's write-ahead journal waits before it is moved
// into the file.

#include <SQLiteCpp/Database.h>

namespace korvel::storage {

// For a connection that an operation holds open from before it writes a
// mod's files until after it wrote the mod's records (an import): while it is
// open, another connection's close leaves the write-ahead journal alone, and
// its own close then leaves the journal for the next operation's last close
// to move into the file. That move syncs, and a sync right after writing a
// large mod waits until all of the mod is on the disk; under synchronous
// NORMAL a commit is consistent, not durable, whichever close moves it.
void leave_journal_on_close(SQLite::Database& db);

}
