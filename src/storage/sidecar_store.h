#pragma once

// The rows of a mods folder's sidecar database, one per mod.
//
// A mod's key is its file or folder name without one trailing ".disabled"
// (exact, case-sensitive), so a mod keeps its row while it is switched off by
// renaming. Its sidecar path, <mods>/metadata/<key>.json, names the row (the
// legacy per-mod JSON files once lay there); nothing need exist at that path.
//
// A row whose JSON no longer reads is kept, never replaced by a writer that
// would have started from an empty record: single-record readers used for
// writing report it as an error, bulk readers leave it out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/sidecar_records.h"
#include "platform/folders.h"
#include "storage/sidecar_db.h"

namespace korvel::storage {

using SidecarMap = std::map<std::string, model::SidecarModMetadata>;

// The key by the ".disabled" rule, without any check.
std::string mod_key_for(std::string_view file_name);

// The key of a name that enters from outside: a name with blanks at either end
// (or one that leaves an empty key) is refused, since the path form trims its
// key and the two forms would name different rows; so is a key that is not
// one path component.
Result<std::string> checked_mod_key(std::string_view file_name);

// Why an entry of a mods folder cannot be a mod, or none when it can: its
// name must be valid UTF-8 without blanks at either end, pass the file-name
// check and give a key, and it must be a file, a folder or a link (a FIFO,
// socket or device is never opened). The reason is an English log text.
std::optional<std::string> unlistable_mod_entry(std::string_view file_name, std::filesystem::file_type type);

// Whether the mod is in the folder, as <key> or <key>.disabled.
bool mod_entry_exists(std::filesystem::path const& mods_dir, std::string const& key);

// A folder's entries by name with the kind its listing gave (no look per
// entry); empty when the folder cannot be listed.
using ListedNames = std::unordered_map<std::string, platform::ListedKind>;
ListedNames listed_names(std::filesystem::path const& folder);

// mod_entry_exists with the folder's listing at hand: a listed file or folder
// answers at once; a link (which must lead somewhere) or a name the listing
// lacks is looked at.
bool mod_entry_exists(ListedNames const& listed, std::filesystem::path const& mods_dir, std::string const& key);

// Keeps only the sidecar rows whose mod exists as <key> or <key>.disabled.
template <typename RowMap>
void retain_existing_mod_rows(RowMap& rows, std::filesystem::path const& mods_dir)
{
    auto const listed = listed_names(mods_dir);
    for (auto it = rows.begin(); it != rows.end();) {
        if (mod_entry_exists(listed, mods_dir, it->first))
            ++it;
        else
            it = rows.erase(it);
    }
}

Result<std::filesystem::path> sidecar_path_for(std::filesystem::path const& mods_dir, std::string_view file_name);

struct SidecarPathParts {
    std::filesystem::path mods_dir;
    std::string key;
};
std::optional<SidecarPathParts> parse_sidecar_path(std::filesystem::path const& path);

Result<void> upsert_sidecar(SQLite::Database& db, std::string_view key, model::SidecarModMetadata const& record);
// As upsert_sidecar, for a record of many entries: its entries (and only
// they) are let go once the row's text and claims are made, before the row is
// written, so they are not held beside the text and SQLite's copy of it.
Result<void> upsert_sidecar_letting_go_entries(
    SQLite::Database& db, std::string_view key, model::SidecarModMetadata& record);
Result<void> delete_sidecar(SQLite::Database& db, std::string_view key);

// Moves the row of `old_key` to `new_key` in one transaction, replacing a row
// stored there; no row under `old_key` moves nothing. A row that reads is
// written back in the compact form, one that does not read moves as it is.
Result<void> move_sidecar_row(SQLite::Database& db, std::string_view old_key, std::string_view new_key);

// The id of the last deployment of `game_id` whose records committed, written
// in that deployment's transaction: a start-up that finds its journal still
// there tells by it whether to finish the run or undo it.
Result<void> record_deploy_commit(SQLite::Database& db, std::string_view game_id, std::string_view operation);
Result<bool> deploy_committed(SQLite::Database& db, std::string_view game_id, std::string_view operation);

// One row as found: absent, readable, or present with JSON that does not read.
struct SidecarRow {
    enum class State { Missing,
        Found,
        Unreadable };
    State state = State::Missing;
    model::SidecarModMetadata record;
    std::string fault; // why an unreadable row does not read
};
Result<SidecarRow> select_sidecar(SQLite::Database& db, std::string_view key);

// Every row that reads; a failure while stepping is an error, never a shorter map.
Result<SidecarMap> select_all_sidecars(SQLite::Database& db);

// The keys of the rows whose JSON does not read (left out by the readers above).
Result<std::vector<std::string>> unreadable_sidecar_keys(SQLite::Database& db);

// Whether a record still owns files in the game: an installed file with a
// target or a backup, replaced roots or created folders. Such a record is
// the only way back to the game's own files and is never overwritten.
bool record_owns_deployed_files(model::SidecarModMetadata const& record);

// The keys no new mod may take although no entry of the folder bears them:
// rows that own deployed files (a deleted mod's hidden record) and rows that
// do not read, which may well own some.
Result<std::set<std::string>> held_record_keys(SQLite::Database& db);

// Moves legacy metadata/*.json files into an empty table; answers how many.
Result<std::size_t> migrate_sidecar_json_to_db(std::filesystem::path const& mods_dir, SQLite::Database& db);

// The two readers below may write on a folder's first read (creating the
// database, moving legacy files in); they name the game whose folder it is so
// that step runs under that game's write lock (see with_game_write_step).

// The record at a sidecar path for a read-change-write: the empty record when
// the path names no row or the row is missing; an error when the row is there
// but unreadable.
Result<model::SidecarModMetadata> read_sidecar_at_path(
    std::filesystem::path const& sidecar_path, std::string_view game_id);

// One connection for an operation that reads and writes many of a folder's
// records: opened as a first read opens it (legacy files moved in).
Result<SidecarDb> open_sidecar_db_for_records(std::filesystem::path const& mods_dir, std::string_view game_id);
// read_sidecar_at_path's answer for one key on an open connection.
Result<model::SidecarModMetadata> read_sidecar_for_update(SQLite::Database& db, std::string_view key);

// Checks the path and replaces the row it names.
Result<void> validate_sidecar_path(std::filesystem::path const& sidecar_path, model::SidecarModMetadata const& record);

// Whether the mod has a row; when it has, records `enabled` in it.
Result<bool> sidecar_exists(std::filesystem::path const& mods_dir, std::string_view file_name, bool enabled);

// Numbers the listed mods 1, 2, ... in one transaction (all or none).
Result<void> write_mod_sequence_numbers(std::filesystem::path const& mods_dir, std::vector<std::string> const& file_names);

// The records of the mods present in the folder (as <key> or <key>.disabled).
Result<SidecarMap> load_all_sidecars(std::filesystem::path const& mods_dir, std::string_view game_id);

// A row's JSON read as a record, counted: `sidecar_rows_decoded()` tells how
// many rows this process has read so far (what the tests of a switch look at).
Result<model::SidecarModMetadata> read_sidecar_row(std::string_view text);
std::uint64_t sidecar_rows_decoded();

// Keys of the records with a sequence, by sequence, ties by key.
std::vector<std::string> keys_in_sequence_order(SidecarMap const& records);

}
