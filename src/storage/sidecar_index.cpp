#include "storage/sidecar_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <limits>
#include <memory>
#include <ranges>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <SQLiteCpp/Statement.h>

#include "base/json/json.h"
#include "base/json/writer.h"
#include "base/text/utf8.h"
#include "model/codecs.h"
#include "model/sidecar_records.h"

namespace korvel::storage {

namespace {

// The code points with the Unicode White_Space property, and the backslash.
constexpr std::array<std::uint32_t, 26> kBlankCodePoints {9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194,
    8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288, 92};

bool is_ascii_code_point(std::uint32_t c)
{
    return c < 0x80;
}

// Of them those below 128, as characters.
std::string const& ascii_blanks()
{
    static std::string const blanks = [] {
        std::string text;
        for (auto c : kBlankCodePoints | std::views::filter(is_ascii_code_point))
            text += static_cast<char>(c);
        return text;
    }();
    return blanks;
}

// SQL for a text of all of them, or of those below 128.
std::string blanks_sql(bool ascii_only)
{
    std::vector<std::uint32_t> points;
    for (auto c : kBlankCodePoints) {
        if (!ascii_only || is_ascii_code_point(c))
            points.push_back(c);
    }
    return fmt::format("char({})", fmt::join(points, ", "));
}

// The `checked` value of an entry row that stands for its key while this
// version writes the key's row and index rows together (see
// SelfIndexedRows): the insert trigger passes over such a key. No such row
// outlives the write.
constexpr int kWrittenWithItsRow = -1;

// The record's JSON, or an empty object where it is not JSON text, so that
// the JSON functions never fail a write of a row that does not read.
std::string json_of(std::string_view column)
{
    return fmt::format("(CASE WHEN typeof({0}) = 'text' AND json_valid({0}) THEN {0} ELSE '{{}}' END)", column);
}

// A target text the claims can be found by exactly: absolute, one '/'
// between its parts, no part that begins with '.' (so no "." or ".."), no
// backslash and no blank (a part that begins or ends with one is trimmed on its
// way to a conflict key). The long list of blanks is matched only in a text
// with a character beyond ASCII: most paths are plain ASCII.
std::string irregular_target(std::string_view text)
{
    return fmt::format("({0} IS NULL OR typeof({0}) <> 'text' OR {0} NOT GLOB '/*' OR {0} GLOB '*//*' "
                       "OR {0} GLOB '*/.*' OR {0} GLOB '*/' OR {0} GLOB ('*[' || {2} || ']*') "
                       "OR ({0} GLOB ('*[^' || char(1) || '-' || char(127) || ']*') AND {0} GLOB ('*[' || {1} || ']*')))",
        text, blanks_sql(false), blanks_sql(true));
}

// The statements that index one row, from its key and JSON column texts
// (the columns of a trigger's row, or the parameters of a statement). The
// record's lastEnabledUnix is read once for all its entries: read per entry,
// an entry without a time of its own would parse the whole record again.
std::vector<std::string> index_row_statements(std::string_view key, std::string_view json_column)
{
    auto const json = json_of(json_column);
    auto const target = "json_extract(f.value, '$.targetPath')";
    auto const claimed = "json_extract(f.value, '$.claimedUnix')";
    return {
        fmt::format("INSERT OR REPLACE INTO mod_sidecar_entry_v1 (key, sequence, irregular, checked) VALUES ({0}, "
                    "json_extract({1}, '$.sequence'), "
                    "EXISTS (SELECT 1 FROM json_each({1}, '$.installedFiles') f WHERE f.type <> 'object' OR {2}) "
                    "OR EXISTS (SELECT 1 FROM json_each({1}, '$.replacedRoots')), 0)",
            key, json, irregular_target(target)),
        fmt::format("INSERT INTO mod_sidecar_claim_v1 (key, target, backup, stamp_time, stamp_turn) "
                    "SELECT {0}, {2}, json_extract(f.value, '$.backupPath'), "
                    "COALESCE({3}, (SELECT json_extract({1}, '$.lastEnabledUnix')), 0), "
                    "CASE WHEN {3} IS NULL THEN 0 ELSE COALESCE(json_extract(f.value, '$.claimTurn'), 0) END "
                    "FROM json_each({1}, '$.installedFiles') f WHERE f.type = 'object'",
            key, json, target, claimed),
        fmt::format("INSERT INTO mod_sidecar_claim_v1 (key, target, backup, stamp_time, stamp_turn) "
                    "SELECT {0}, NULL, json_extract(r.value, '$.backupPath'), 0, 0 "
                    "FROM json_each({1}, '$.replacedRoots') r WHERE r.type = 'object'",
            key, json),
    };
}

std::string index_row_sql(std::string_view key, std::string_view json_column)
{
    std::string sql;
    for (auto const& statement : index_row_statements(key, json_column))
        sql += statement + ";\n";
    return sql;
}

std::string forget_row_sql(std::string_view key)
{
    return fmt::format("DELETE FROM mod_sidecar_claim_v1 WHERE key = {0};\n"
                       "DELETE FROM mod_sidecar_entry_v1 WHERE key = {0};\n",
        key);
}

std::string index_tables_sql()
{
    return "CREATE TABLE mod_sidecar_claim_v1 (key TEXT NOT NULL, target TEXT, backup TEXT, stamp_time INTEGER NOT "
           "NULL, stamp_turn INTEGER NOT NULL);\n"
           "CREATE INDEX mod_sidecar_claim_v1_key ON mod_sidecar_claim_v1 (key);\n"
           "CREATE INDEX mod_sidecar_claim_v1_target ON mod_sidecar_claim_v1 (target);\n"
           "CREATE INDEX mod_sidecar_claim_v1_backup ON mod_sidecar_claim_v1 (backup);\n"
           "CREATE INDEX mod_sidecar_claim_v1_time ON mod_sidecar_claim_v1 (stamp_time);\n"
           "CREATE INDEX mod_sidecar_claim_v1_turn ON mod_sidecar_claim_v1 (stamp_turn);\n"
           "CREATE TABLE mod_sidecar_entry_v1 (key TEXT PRIMARY KEY, sequence INTEGER, irregular INTEGER NOT NULL, "
           "checked INTEGER NOT NULL);\n"
           "CREATE INDEX mod_sidecar_entry_v1_sequence ON mod_sidecar_entry_v1 (sequence, key);\n"
           "CREATE INDEX mod_sidecar_entry_v1_irregular ON mod_sidecar_entry_v1 (irregular);\n"
           "CREATE INDEX mod_sidecar_entry_v1_checked ON mod_sidecar_entry_v1 (checked);\n";
}

constexpr std::array<char const*, 3> kTriggerNames {
    "mod_sidecar_index_v1_insert", "mod_sidecar_index_v1_update", "mod_sidecar_index_v1_delete"};

// The triggers' statements as the file keeps them (without the final ';'),
// in the order of their names.
std::array<std::string, 3> const& trigger_sql()
{
    // A REPLACE that removes the old row fires no delete trigger, so the
    // insert trigger forgets the key first.
    static std::array<std::string, 3> const sql {
        fmt::format("CREATE TRIGGER mod_sidecar_index_v1_insert AFTER INSERT ON mod_sidecar "
                    "WHEN NOT EXISTS (SELECT 1 FROM mod_sidecar_entry_v1 WHERE key = NEW.key AND checked = {}) BEGIN\n",
            kWrittenWithItsRow)
            + forget_row_sql("NEW.key") + index_row_sql("NEW.key", "NEW.metadata_json") + "END",
        "CREATE TRIGGER mod_sidecar_index_v1_update AFTER UPDATE ON mod_sidecar BEGIN\n" + forget_row_sql("OLD.key")
            + forget_row_sql("NEW.key") + index_row_sql("NEW.key", "NEW.metadata_json") + "END",
        "CREATE TRIGGER mod_sidecar_index_v1_delete AFTER DELETE ON mod_sidecar BEGIN\n" + forget_row_sql("OLD.key")
            + "END",
    };
    return sql;
}

// The tables and the triggers of this version. Triggers an older version
// made (the same names, other statements) count as missing: they index the
// same, only slower, and the file gets the current ones.
bool has_index(SQLite::Database& db)
{
    SQLite::Statement tables(db,
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('mod_sidecar_claim_v1', "
        "'mod_sidecar_entry_v1')");
    if (!tables.executeStep() || tables.getColumn(0).getInt() != 2)
        return false;
    SQLite::Statement trigger(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
    for (std::size_t i = 0; i < kTriggerNames.size(); ++i) {
        trigger.bind(1, kTriggerNames[i]);
        if (!trigger.executeStep() || !trigger.getColumn(0).isText() || trigger.getColumn(0).getString() != trigger_sql()[i])
            return false;
        trigger.reset();
    }
    return true;
}

std::set<std::string> key_column(SQLite::Statement& statement)
{
    std::set<std::string> keys;
    while (statement.executeStep()) {
        if (statement.getColumn(0).isText())
            keys.insert(statement.getColumn(0).getString());
    }
    return keys;
}

// Binds a value as a column held it, of its own type (the JSON functions
// tell a text from a blob).
void bind_as_read(SQLite::Statement& statement, int index, SQLite::Column const& value)
{
    if (value.isInteger())
        statement.bind(index, value.getInt64());
    else if (value.isFloat())
        statement.bind(index, value.getDouble());
    else if (value.isText())
        statement.bind(index, value.getString());
    else if (value.isBlob())
        statement.bind(index, value.getBlob(), value.getBytes());
    else
        statement.bind(index);
}

// For its lifetime the connection gives up at once on a lock another
// connection holds, instead of waiting out the busy timeout.
class NoWaiting {
public:
    explicit NoWaiting(SQLite::Database& db)
        : m_db(db)
    {
        m_db.setBusyTimeout(0);
    }
    ~NoWaiting() { m_db.setBusyTimeout(kSidecarBusyTimeoutMs); }
    NoWaiting(NoWaiting const&) = delete;
    NoWaiting& operator=(NoWaiting const&) = delete;

private:
    SQLite::Database& m_db;
};

// The record of a row that SelfIndexedRows indexes as the triggers would:
// many entries, and stored exactly as this version writes it.
std::optional<model::SidecarModMetadata> many_entries_as_written(SQLite::Column const& key, SQLite::Column const& json)
{
    // Below this a text cannot hold the entries that pay for a decoding.
    constexpr int kSmallestText = 2048;
    if (!key.isText() || !json.isText() || json.getBytes() < kSmallestText)
        return std::nullopt;
    auto const text = json.getString();
    auto record = read_sidecar_row(text);
    if (!record || !SelfIndexedRows::takes(*record, text) || json::write_compact(*record) != text)
        return std::nullopt;
    return std::move(*record);
}

// '/' + 1: the end of the range of texts that begin with a folder's text and '/'.
constexpr char kAfterSlash = '0';

}

Result<bool> try_ensure_sidecar_index(SQLite::Database& db)
{
    try {
        if (has_index(db))
            return true;
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    NoWaiting no_waiting(db);
    return ensure_sidecar_index(db).has_value();
}

Result<bool> ensure_sidecar_index(SQLite::Database& db)
{
    try {
        if (has_index(db))
            return false;
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    auto transaction = TRY(SidecarWriteTransaction::begin(db));
    try {
        if (has_index(db))
            return false;
        // What a half-made index of another run, or an older version, left
        // is made again whole.
        for (auto const* name : kTriggerNames)
            db.exec(fmt::format("DROP TRIGGER IF EXISTS {}", name));
        db.exec("DROP TABLE IF EXISTS mod_sidecar_claim_v1");
        db.exec("DROP TABLE IF EXISTS mod_sidecar_entry_v1");
        db.exec(index_tables_sql());
        for (auto const& trigger : trigger_sql())
            db.exec(trigger);
        // Every row, one at a time, by the statements its insert trigger runs.
        auto const statements = index_row_statements("?1", "?2");
        std::vector<std::unique_ptr<SQLite::Statement>> index_row;
        for (auto const& statement : statements)
            index_row.push_back(std::make_unique<SQLite::Statement>(db, statement));
        // A record of many entries, stored as this version writes it, is
        // indexed from its decoding instead (see SelfIndexedRows).
        SelfIndexedRows self_indexed(db);
        SQLite::Statement rows(db, "SELECT key, metadata_json FROM mod_sidecar");
        while (rows.executeStep()) {
            if (auto record = many_entries_as_written(rows.getColumn(0), rows.getColumn(1))) {
                self_indexed.index(rows.getColumn(0).getString(), *record);
                continue;
            }
            for (auto& statement : index_row) {
                for (int column = 0; column < 2; ++column)
                    bind_as_read(*statement, column + 1, rows.getColumn(column));
                statement->exec();
                statement->reset();
            }
        }
    } catch (std::exception const& error) {
        return fail("建立模组记录索引失败：{}", sqlite_error_to_string(error));
    }
    TRY(transaction.commit());
    return true;
}

Result<bool> sidecar_index_present(SQLite::Database& db)
{
    try {
        return has_index(db);
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

std::string_view text_of(SQLite::Column const& column)
{
    return {static_cast<char const*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())};
}

namespace {

// What tells a text read from one written since: its length and its hash.
struct TextSeal {
    std::size_t size = 0;
    std::size_t hash = 0;
    friend bool operator==(TextSeal const&, TextSeal const&) = default;
};

TextSeal seal_of(std::string_view text)
{
    return {text.size(), std::hash<std::string_view> {}(text)};
}

}

Result<std::vector<std::string>> unread_unreadable_sidecar_keys(SQLite::Database& db, KeptSidecar* kept)
{
    std::vector<std::string> unreadable;
    // Each record read is decoded where SQLite holds its text, and only its
    // seal kept: a record of many files is never held as text twice.
    std::vector<std::pair<std::string, TextSeal>> read;
    try {
        // The keys first, then each row by its key: sorted together with
        // the keys, every record's text would be copied into the sort.
        std::vector<std::string> keys;
        SQLite::Statement unchecked(db, "SELECT key FROM mod_sidecar_entry_v1 WHERE checked = 0 ORDER BY key");
        while (unchecked.executeStep())
            keys.push_back(unchecked.getColumn(0).getString());
        SQLite::Statement select(db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        for (auto& key : keys) {
            select.tryReset();
            select.bind(1, key);
            if (!select.executeStep())
                continue;
            auto json = select.getColumn(0);
            if (!json.isText()) {
                unreadable.push_back(std::move(key));
                continue;
            }
            auto const text = text_of(json);
            auto record = read_sidecar_row(text);
            if (!record) {
                unreadable.push_back(std::move(key));
                continue;
            }
            if (kept && key == kept->key)
                kept->record = std::move(*record);
            read.emplace_back(std::move(key), seal_of(text));
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    if (read.empty())
        return unreadable;
    // The marks only spare the next check its reads: when another writer
    // holds the file they wait for a later one. A row written again since it
    // was read keeps no mark.
    NoWaiting no_waiting(db);
    auto transaction = SidecarWriteTransaction::begin(db);
    if (!transaction)
        return unreadable;
    try {
        SQLite::Statement current(db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        SQLite::Statement mark(db, "UPDATE mod_sidecar_entry_v1 SET checked = 1 WHERE key = ?1 AND checked = 0");
        for (auto const& [key, seal] : read) {
            current.bindNoCopy(1, key);
            bool const same = current.executeStep() && current.getColumn(0).isText()
                && seal_of(text_of(current.getColumn(0))) == seal;
            current.reset();
            if (!same)
                continue;
            mark.bindNoCopy(1, key);
            mark.exec();
            mark.reset();
        }
    } catch (std::exception const&) {
        return unreadable;
    }
    (void)transaction->commit();
    return unreadable;
}

namespace {

// The rows of these keys, each read by `read` from its text where SQLite
// holds it (a record of many entries is not copied first); the rows it
// reads none from, and missing ones, left out.
Result<SidecarMap> select_rows(SQLite::Database& db, std::set<std::string> const& keys,
    std::function<std::optional<model::SidecarModMetadata>(std::string_view)> const& read)
{
    SidecarMap records;
    try {
        SQLite::Statement statement(db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        for (auto const& key : keys) {
            statement.bind(1, key);
            if (statement.executeStep() && statement.getColumn(0).isText()) {
                if (auto record = read(text_of(statement.getColumn(0))))
                    records.insert_or_assign(key, std::move(*record));
            }
            statement.reset();
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return records;
}

}

Result<SidecarMap> select_sidecars(SQLite::Database& db, std::set<std::string> const& keys)
{
    return select_rows(db, keys, [](std::string_view text) -> std::optional<model::SidecarModMetadata> {
        auto record = read_sidecar_row(text);
        if (!record)
            return std::nullopt;
        return std::move(*record);
    });
}

Result<SidecarMap> select_sidecar_list_facts(SQLite::Database& db, std::set<std::string> const& keys)
{
    return select_rows(db, keys, [](std::string_view text) -> std::optional<model::SidecarModMetadata> {
        auto facts = model::read_sidecar_list_facts(text);
        if (!facts)
            return std::nullopt;
        model::SidecarModMetadata record;
        record.name = std::move(facts->name);
        record.enabled = facts->enabled;
        record.hidden = facts->hidden;
        return record;
    });
}

Result<std::set<std::string>> keys_claiming(SQLite::Database& db, std::vector<std::string> const& targets)
{
    // Fewer targets than this are asked for one statement each.
    constexpr std::size_t kTargetsListedAtOnce = 64;
    std::set<std::string> keys;
    auto take = [&](SQLite::Statement& statement) {
        while (statement.executeStep()) {
            auto const key = statement.getColumn(0);
            if (key.isText())
                keys.emplace(key.getText(), static_cast<std::size_t>(key.getBytes()));
        }
        statement.reset();
    };
    try {
        // The targets of a mod of many files go to SQLite in one JSON array,
        // each of its items searched for in the target index within the one
        // statement; a text that is not UTF-8 (which no JSON text holds) is
        // asked for on its own, as are the targets of a small list.
        std::vector<std::string const*> one_by_one;
        std::string listed;
        for (auto const& target : targets) {
            if (targets.size() < kTargetsListedAtOnce || !is_valid_utf8(target)) {
                one_by_one.push_back(&target);
                continue;
            }
            listed += listed.empty() ? '[' : ',';
            json::append_escaped(listed, target);
        }
        if (!listed.empty()) {
            listed += ']';
            SQLite::Statement statement(db,
                "SELECT DISTINCT claim.key FROM json_each(?1) AS asked "
                "JOIN mod_sidecar_claim_v1 AS claim ON claim.target = asked.value");
            statement.bindNoCopy(1, listed);
            take(statement);
        }
        // Most answer only the mod's own key: each answer goes straight into
        // the set, which keeps one of each.
        SQLite::Statement statement(db, "SELECT key FROM mod_sidecar_claim_v1 WHERE target = ?1");
        for (auto const* target : one_by_one) {
            statement.bindNoCopy(1, *target);
            take(statement);
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return keys;
}

Result<std::set<std::string>> keys_sharing_targets_with(SQLite::Database& db, std::string const& key)
{
    try {
        SQLite::Statement statement(db,
            "SELECT DISTINCT other.key FROM mod_sidecar_claim_v1 AS mine JOIN mod_sidecar_claim_v1 AS other "
            "ON other.target = mine.target WHERE mine.key = ?1 AND mine.target IS NOT NULL AND other.key <> ?1");
        statement.bind(1, key);
        return key_column(statement);
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

Result<std::set<std::string>> keys_claiming_below(SQLite::Database& db, std::string const& folder)
{
    try {
        SQLite::Statement statement(
            db, "SELECT DISTINCT key FROM mod_sidecar_claim_v1 WHERE target >= ?1 AND target < ?2");
        statement.bind(1, folder + '/');
        statement.bind(2, folder + kAfterSlash);
        return key_column(statement);
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

Result<std::set<std::string>> keys_with_irregular_claims(SQLite::Database& db)
{
    try {
        SQLite::Statement statement(db, "SELECT key FROM mod_sidecar_entry_v1 WHERE irregular <> 0");
        return key_column(statement);
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

Result<std::set<std::string>> keys_sharing_a_target(SQLite::Database& db)
{
    try {
        SQLite::Statement statement(db,
            "SELECT DISTINCT c.key FROM mod_sidecar_claim_v1 c JOIN (SELECT target FROM mod_sidecar_claim_v1 "
            "WHERE target IS NOT NULL GROUP BY target HAVING COUNT(DISTINCT key) > 1) s ON s.target = c.target");
        return key_column(statement);
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

Result<std::vector<std::filesystem::path>> indexed_backups(SQLite::Database& db)
{
    std::vector<std::filesystem::path> paths;
    try {
        SQLite::Statement statement(
            db, "SELECT backup FROM mod_sidecar_claim_v1 WHERE typeof(backup) = 'text' AND backup <> ''");
        while (statement.executeStep())
            paths.emplace_back(statement.getColumn(0).getString());
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return paths;
}

Result<std::set<std::string>> backups_named_outside(
    SQLite::Database& db, std::set<std::string> const& backups, std::set<std::string> const& keys)
{
    std::set<std::string> named;
    try {
        SQLite::Statement statement(db, "SELECT key FROM mod_sidecar_claim_v1 WHERE backup = ?1");
        for (auto const& backup : backups) {
            statement.bind(1, backup);
            for (auto const& key : key_column(statement)) {
                if (!keys.contains(key)) {
                    named.insert(backup);
                    break;
                }
            }
            statement.reset();
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return named;
}

Result<IndexedClaimRanks> highest_claim_ranks(SQLite::Database& db)
{
    IndexedClaimRanks ranks;
    try {
        SQLite::Statement statement(db,
            "SELECT (SELECT MAX(stamp_time) FROM mod_sidecar_claim_v1), (SELECT MAX(stamp_turn) FROM mod_sidecar_claim_v1)");
        if (statement.executeStep()) {
            auto time = statement.getColumn(0);
            auto turn = statement.getColumn(1);
            if (!time.isNull())
                ranks.time = static_cast<std::uint64_t>(std::max<std::int64_t>(time.getInt64(), 0));
            if (!turn.isNull())
                ranks.turn = static_cast<std::uint64_t>(std::max<std::int64_t>(turn.getInt64(), 0));
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return ranks;
}

Result<std::vector<std::string>> indexed_keys_in_sequence_order(SQLite::Database& db)
{
    std::vector<std::string> keys;
    try {
        SQLite::Statement statement(
            db, "SELECT key FROM mod_sidecar_entry_v1 WHERE sequence IS NOT NULL ORDER BY sequence, key");
        while (statement.executeStep())
            keys.push_back(statement.getColumn(0).getString());
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return keys;
}

namespace {

constexpr std::uint64_t kLargestInteger = std::numeric_limits<std::int64_t>::max();

// What the triggers' GLOB tests find irregular in a target, on the text itself.
bool irregular_target_text(std::optional<std::string> const& target)
{
    if (!target)
        return true;
    std::string_view const text = *target;
    if (!text.starts_with('/') || text.ends_with('/') || text.find("//") != std::string_view::npos
        || text.find("/.") != std::string_view::npos || text.find_first_of(ascii_blanks()) != std::string_view::npos)
        return true;
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    bool blank = false;
    for_each_char(text, [&](char32_t c, std::string_view) {
        blank = std::ranges::find(kBlankCodePoints, static_cast<std::uint32_t>(c)) != kBlankCodePoints.end();
        return !blank;
    });
    return blank;
}

std::int64_t stored(std::uint64_t value)
{
    return static_cast<std::int64_t>(value);
}

}

bool SelfIndexedRows::takes(model::SidecarModMetadata const& record, std::string_view json)
{
    if (record.installed_files.size() + record.replaced_roots.size() < kSelfIndexedEntries)
        return false;
    // SQLite reads such a text otherwise than the record holds it (a number
    // past its integers, a text cut at a NUL or not UTF-8 at all): those
    // rows are the triggers' to index, from the text as it is stored.
    auto const too_large = [](std::optional<std::uint64_t> const& value) { return value && *value > kLargestInteger; };
    if (too_large(record.last_enabled_unix))
        return false;
    for (auto const& entry : record.installed_files) {
        if (too_large(entry.claimed_unix) || too_large(entry.claim_turn))
            return false;
    }
    return json.find("\\u0000") == std::string_view::npos && is_valid_utf8(json);
}

bool SelfIndexedRows::available()
{
    if (!m_available) {
        SQLite::Statement tables(m_db,
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('mod_sidecar_claim_v1', "
            "'mod_sidecar_entry_v1')");
        m_available = tables.executeStep() && tables.getColumn(0).getInt() == 2;
    }
    return *m_available;
}

SQLite::Statement& SelfIndexedRows::statement(std::optional<SQLite::Statement>& slot, char const* sql)
{
    if (!slot)
        slot.emplace(m_db, sql);
    slot->tryReset();
    slot->clearBindings();
    return *slot;
}

void SelfIndexedRows::mark(std::string const& key)
{
    auto& mark = statement(m_entry,
        "INSERT OR REPLACE INTO mod_sidecar_entry_v1 (key, sequence, irregular, checked) VALUES (?1, ?2, ?3, ?4)");
    mark.bind(1, key);
    mark.bind(3, 0);
    mark.bind(4, kWrittenWithItsRow);
    mark.exec();
}

void SelfIndexedRows::index(std::string const& key, model::SidecarModMetadata const& record)
{
    index_entry(key, record.sequence, index_claims(key, record));
}

bool SelfIndexedRows::index_claims(std::string const& key, model::SidecarModMetadata const& record)
{
    auto& forget_claims = statement(m_forget_claims, "DELETE FROM mod_sidecar_claim_v1 WHERE key = ?1");
    forget_claims.bind(1, key);
    forget_claims.exec();
    bool irregular = !record.replaced_roots.empty();
    auto& claim = statement(m_claim,
        "INSERT INTO mod_sidecar_claim_v1 (key, target, backup, stamp_time, stamp_turn) VALUES (?1, ?2, ?3, ?4, ?5)");
    auto const bind_text = [&](int index, std::optional<std::string> const& text) {
        if (text)
            claim.bindNoCopy(index, *text);
        else
            claim.bind(index);
    };
    for (auto const& entry : record.installed_files) {
        irregular = irregular || irregular_target_text(entry.target_path);
        claim.tryReset();
        claim.bindNoCopy(1, key);
        bind_text(2, entry.target_path);
        bind_text(3, entry.backup_path);
        // An entry without a time of its own ranks by its record's last enable, and in no turn.
        claim.bind(4, stored(entry.claimed_unix.value_or(record.last_enabled_unix.value_or(0))));
        claim.bind(5, entry.claimed_unix ? stored(entry.claim_turn.value_or(0)) : 0);
        claim.exec();
    }
    for (auto const& root : record.replaced_roots) {
        claim.tryReset();
        claim.bindNoCopy(1, key);
        claim.bind(2);
        claim.bindNoCopy(3, root.backup_path);
        claim.bind(4, 0);
        claim.bind(5, 0);
        claim.exec();
    }
    return irregular;
}

void SelfIndexedRows::index_entry(std::string const& key, std::optional<std::uint32_t> sequence, bool irregular)
{
    // The entry row last: it takes the place of the mark.
    auto& entry = statement(m_entry,
        "INSERT OR REPLACE INTO mod_sidecar_entry_v1 (key, sequence, irregular, checked) VALUES (?1, ?2, ?3, ?4)");
    entry.bind(1, key);
    if (sequence)
        entry.bind(2, static_cast<std::int64_t>(*sequence));
    entry.bind(3, irregular ? 1 : 0);
    entry.bind(4, 0);
    entry.exec();
}

}
