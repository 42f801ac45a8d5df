#pragma once

// The look-ups that let one deployment read only the records it concerns:
// two tables beside `mod_sidecar`, kept by triggers on it, so that every
// writer of the file (this version, an older one, a tool) keeps them true.
//
// - `mod_sidecar_claim_v1`: one row per installed-file entry (its target and
//   backup texts, and the rank its claim holds: its own time and turn, or the
//   record's lastEnabledUnix for an entry without one) and one per replaced
//   root (its backup).
// - `mod_sidecar_entry_v1`: one row per record: its sequence, whether any of
//   its entries names its target other than as a plain absolute path (or
//   not at all) or it replaced whole folders, and whether this version has
//   read the row since it was last written.
//
// The triggers read the record with SQLite's own JSON functions; a row that
// is not JSON gets no claims and stays unread, so the readability check
// finds it. The tables are made, and filled from the rows, by the first
// deployment of a folder (`ensure_sidecar_index`, under the game's lock).
//
// Reading a record of many entries that way costs about 45 µs and several
// kilobytes an entry (a second and 180 MB for one mod of 20,000 files), so
// this version writes such a record's index rows itself (`SelfIndexedRows`),
// in one savepoint with the row; meanwhile the key's entry row holds a mark
// (`checked` -1) that the insert trigger passes over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/result.h"
#include "storage/sidecar_store.h"

namespace korvel::storage {

// One row's record as a reader that decodes it anyway found it: none when
// that reader did not decode the row.
struct KeptSidecar {
    std::string key;
    std::optional<model::SidecarModMetadata> record;
};

// A column's text where SQLite holds it, until its statement steps or resets:
// a record of many entries is read without a copy.
std::string_view text_of(SQLite::Column const& column);

// Makes the tables and triggers where missing and fills them from the rows,
// in one transaction. Answers whether it had to.
Result<bool> ensure_sidecar_index(SQLite::Database& db);

// The same without waiting for another connection's lock: answers whether
// the index is there afterwards (false when another writer held the file).
Result<bool> try_ensure_sidecar_index(SQLite::Database& db);

// Whether the tables and their triggers are all there.
Result<bool> sidecar_index_present(SQLite::Database& db);

// The keys of the rows whose JSON does not read, in key order. Reads only
// the rows written since the last check and marks those that read (when no
// other connection holds the file: the marks are only a saving). When
// `kept` is given and its key's row is among those read, the record read is
// handed on there, so that its caller need not read that row again.
Result<std::vector<std::string>> unread_unreadable_sidecar_keys(
    SQLite::Database& db, KeptSidecar* kept = nullptr);

// The records of these keys that read (unreadable and missing ones left out).
Result<SidecarMap> select_sidecars(SQLite::Database& db, std::set<std::string> const& keys);

// The same as far as a list of mods shows them: each record with its name,
// enabled and hidden alone, its other fields (its entries among them) passed
// over unread.
Result<SidecarMap> select_sidecar_list_facts(SQLite::Database& db, std::set<std::string> const& keys);

// The keys of the records with an entry naming one of these target texts exactly.
Result<std::set<std::string>> keys_claiming(SQLite::Database& db, std::vector<std::string> const& targets);

// The keys of the other records with an entry naming a target text one of
// this key's entries names: one look-up in the index, however many entries
// the record holds.
Result<std::set<std::string>> keys_sharing_targets_with(SQLite::Database& db, std::string const& key);

// The keys of the records with an entry whose target text lies below
// `folder` (its text, then '/').
Result<std::set<std::string>> keys_claiming_below(SQLite::Database& db, std::string const& folder);

// The keys of the records whose targets are not all plain absolute texts, or
// that replaced whole folders: the index cannot say what they claim.
Result<std::set<std::string>> keys_with_irregular_claims(SQLite::Database& db);

// The keys of the records that share an exact target text with another record.
Result<std::set<std::string>> keys_sharing_a_target(SQLite::Database& db);

// Every backup text an entry or a replaced root names (blank ones left out).
Result<std::vector<std::filesystem::path>> indexed_backups(SQLite::Database& db);

// The backups of these texts that a record outside `keys` names.
Result<std::set<std::string>> backups_named_outside(
    SQLite::Database& db, std::set<std::string> const& backups, std::set<std::string> const& keys);

// The highest claim time and the highest claim turn any entry holds, as
// next_claim_stamp reads them from the records.
struct IndexedClaimRanks {
    std::uint64_t time = 0;
    std::uint64_t turn = 0;
};
Result<IndexedClaimRanks> highest_claim_ranks(SQLite::Database& db);

// The keys with a sequence, by sequence, ties by key (keys_in_sequence_order
// of every row).
Result<std::vector<std::string>> indexed_keys_in_sequence_order(SQLite::Database& db);

// The index rows of a record with many entries, written as the triggers
// would write them from its JSON. For one row: `mark` the key, write the row
// (the insert trigger passes over it), then `index` it, all in one savepoint.
// Each call throws SQLite's exception on failure.
class SelfIndexedRows {
public:
    // Fewer entries than this are the triggers' to index: their JSON reading costs less than these statements.
    static constexpr std::size_t kSelfIndexedEntries = 16;

    explicit SelfIndexedRows(SQLite::Database& db)
        : m_db(db)
    {
    }
    // Whether this record, stored as this JSON text, is indexed here.
    static bool takes(model::SidecarModMetadata const& record, std::string_view json);
    // Whether the file's index passes over marked keys (an older version's does not).
    bool available();
    void mark(std::string const& key);
    // The key's index rows from the record, in place of any it had and of its mark.
    void index(std::string const& key, model::SidecarModMetadata const& record);
    // `index` in two steps: the claims from the record's entries (whether a
    // target text is irregular), and then the entry row that takes the place
    // of the mark, from what the claims left to say. Between the two the
    // record's entries may go while the mark still keeps the triggers off.
    bool index_claims(std::string const& key, model::SidecarModMetadata const& record);
    void index_entry(std::string const& key, std::optional<std::uint32_t> sequence, bool irregular);

private:
    SQLite::Statement& statement(std::optional<SQLite::Statement>& slot, char const* sql);

    SQLite::Database& m_db;
    std::optional<bool> m_available;
    std::optional<SQLite::Statement> m_forget_claims;
    std::optional<SQLite::Statement> m_entry;
    std::optional<SQLite::Statement> m_claim;
};

}
