#pragma once

// Taking one mod's deployment out of its game. A target is handled only while
// the mod is its top enabled owner; the others stay in the record as deferred
// claims. A freed target goes to the next claimant: a disabled mod's deferred
// claim gets its backup back, a lower enabled mod's link is made again, and
// with neither the file goes. Everything is decided from the records before
// the first change and written into a journal; the run then only carries the
// journal out, and a run cut off is finished (never undone) by the retry or
// the next start. A target is cleared only while it is still what the mod
// placed; anything else there is moved aside. The caller holds the game's
// write lock.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/result.h"
#include "deploy/deploy_journal.h"
#include "model/game_answers.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_index.h"
#include "storage/sidecar_store.h"
#include "storage/storage_root.h"

namespace korvel::deploy {

// Every deployment operation of a game stops while one of its records does
// not read: "模组记录无法读取（{}），为保护游戏文件已停止部署操作。". A
// record the check reads under `kept`'s key is handed on there.
Result<void> check_records_readable(SQLite::Database& db, storage::KeptSidecar* kept = nullptr);

// Where every deployment operation of a game starts, under its write lock: a
// run that was cut off is settled first, then the game's records are opened
// and refused while one of them does not read (it could claim any target,
// and it is never overwritten). `kept` as for check_records_readable.
Result<storage::SidecarDb> open_records_for_deployment(storage::StorageContext const& context,
    std::string_view game_id, std::filesystem::path const& mods_dir, storage::KeptSidecar* kept = nullptr);

// The records an operation on one mod needs: the mod's own (under `key`),
// every record with an entry naming one of `targets` exactly and, with
// `irregular`, every record whose claims the records index cannot tell by
// target text. The folder's database must hold the records index.
Result<storage::SidecarMap> records_around(
    SQLite::Database& db, std::string const& key, std::vector<std::string> const& targets, bool irregular);

// Every backup a record names: from the records index where the database
// has one, else from every record.
Result<std::vector<std::filesystem::path>> referenced_backups_in(SQLite::Database& db);

// "备份文件不存在，该文件未还原：{path}": a target whose backup is gone is
// taken out like a new file, and every other target still goes back.
std::string missing_backup_text(std::string_view target);

// What an uninstall tells the user beyond success.
struct UninstallNotes {
    // One missing_backup_text per target whose backup was gone.
    std::vector<std::string> not_restored;
    // "已将 {n} 个被改动的文件移到 {folder}", one per run that moved files aside.
    std::vector<std::string> moved_aside;
};

// Answers the keys whose records track nothing any more (their backups are
// gone), sorted. `batch_keys` only feeds a log line.
Result<std::vector<std::string>> uninstall_mod_files(storage::StorageContext const& context,
    model::GameView const& game, std::filesystem::path const& mods_dir, std::string const& file_name,
    std::set<std::string> const* batch_keys = nullptr, UninstallNotes* notes = nullptr);

// Removes `start` and its parents while they are empty real folders inside
// `stop` (never `stop` itself, never through a link, never recursively).
Result<void> remove_empty_dirs_upward(FileLayer& files, std::filesystem::path const& start,
    std::filesystem::path const& stop);

// Carries an uninstall journal out to its end: the targets, the folders, the
// records with the run's id in one transaction, then the released backups.
// `wrote_records` tells whether this call committed the records.
Result<void> finish_uninstall(storage::StorageContext const& context, DeployJournal const& journal,
    std::filesystem::path const& journal_path, std::size_t* moved_aside = nullptr, bool* wrote_records = nullptr);

}
