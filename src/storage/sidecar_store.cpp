/*
 * Keeps one JSON record per mod in the mod_sidecar table and turns file names, sidecar paths and
 * rows into one another. A name from outside passes checked_mod_key before it becomes a key, and
 * row text is decoded through read_sidecar_row, which also counts it. Single-row reads and writes
 * go through SidecarRowStatements, while bulk readers step over the table themselves.
 * Read-change-write functions begin a SidecarWriteTransaction before their first read and commit
 * last, so an early return leaves nothing committed. SQLite exceptions are caught in the function
 * that ran the statement and become error results. Legacy JSON files are moved in only while the
 * table is empty.
 */
#include "storage/sidecar_store.h"
#include "storage/sidecar_rows.h"
#include "storage/sidecar_index.h"

#include <atomic>
#include "platform/file_layer.h"

#include <algorithm>
#include <system_error>

#include <SQLiteCpp/Statement.h>

#include "base/text/ascii.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json/json.h"
#include "base/log.h"
#include "model/codecs.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/text/path_text.h"
#include "storage/write_locks.h"

namespace korvel::storage {

namespace {

constexpr std::string_view kDisabledSuffix = ".disabled";
// REPLACE removes the row stored under the key and inserts a new one, so no column keeps its old
// value and all three must be bound on each use.
constexpr char const* kUpsertSql = "INSERT OR REPLACE INTO mod_sidecar (key, metadata_json, updated_at) VALUES (?1, ?2, ?3)";

// Unix time for updated_at. A clock set before 1970 gives a negative count, which is stored as 0.
std::int64_t now_unix_seconds()
{
    auto const since = system_clock().now().time_since_epoch();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

std::shared_ptr<spdlog::logger> logger()
{
    return log::get("korvel_lib::mod_manager");
}

// The plain row write, used by the migration and the numbering: it prepares its statement per call
// and does not go through SelfIndexedRows as SidecarRowStatements::write does. The JSON is bound
// without a copy, so the caller's string must live until the call returns; a temporary in the
// argument list does.
Result<void> write_row(SQLite::Database& db, std::string_view key, std::string const& json, std::int64_t time)
{
    try {
        SQLite::Statement statement(db, kUpsertSql);
        statement.bind(1, std::string(key));
        statement.bindNoCopy(2, json);
        statement.bind(3, time);
        statement.exec();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return {};
}

// Whether the table holds no row: one step into it, where a count would walk
// every row of a large library on each opening.
Result<bool> no_sidecar_rows(SQLite::Database& db)
{
    try {
        SQLite::Statement first(db, "SELECT 1 FROM mod_sidecar LIMIT 1");
        // executeStep answers true when it lands on a row, so the negation means the table is
        // empty.
        return !first.executeStep();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

// The first read of a folder moves its legacy files in. That is a write, so it
// runs as the game's write step; a read that finds rows, or no legacy folder,
// stays free of the lock.
Result<void> migrate_if_empty(std::filesystem::path const& mods_dir, SQLite::Database& db, std::string_view game_id)
{
    auto empty = no_sidecar_rows(db);
    if (!empty)
        return fail_text(empty.error());
    std::error_code ec;
    // The outcome of the move is dropped on purpose of the read: it goes on with whatever rows
    // there are. Legacy files are unlinked only after their rows commit, so after a failed move
    // they still lie there, and the next read that finds the table empty tries again.
    if (*empty && std::filesystem::is_directory(mods_dir / "metadata", ec))
        (void)with_game_write_step(
            game_id, "migrate_sidecar_json_to_db", [&] { return migrate_sidecar_json_to_db(mods_dir, db); });
    return {};
}

std::string unreadable_row_error(std::string_view key, std::string_view fault)
{
    return fmt::format("模组 {} 的 sidecar 记录无法解析，原记录已保留：{}", key, fault);
}

}

namespace {
// Shared by all threads of the process. It is only a tally and publishes no other data, so relaxed
// ordering is enough.
std::atomic<std::uint64_t> g_rows_decoded {0};
}

// Counts before it parses, so a text that turns out unreadable is counted too. recorded_enabled
// does not come through here, which is why a switch that changes nothing adds nothing to the
// count.
Result<model::SidecarModMetadata> read_sidecar_row(std::string_view text)
{
    g_rows_decoded.fetch_add(1, std::memory_order_relaxed);
    return model::read_sidecar_metadata(text);
}

std::uint64_t sidecar_rows_decoded()
{
    return g_rows_decoded.load(std::memory_order_relaxed);
}

// Strips the suffix once: "a.disabled.disabled" gives "a.disabled", and "a.Disabled" stays as it
// is. The name ".disabled" gives an empty key, which checked_mod_key refuses.
std::string mod_key_for(std::string_view file_name)
{
    if (file_name.size() >= kDisabledSuffix.size() && file_name.ends_with(kDisabledSuffix))
        file_name.remove_suffix(kDisabledSuffix.size());
    return std::string(file_name);
}

// The checks look at the key, not the whole name, so blanks hidden before the suffix are caught
// too: "x .disabled" gives the key "x " and is refused. The empty check comes first so that a name
// of blanks alone gets the general message.
Result<std::string> checked_mod_key(std::string_view file_name)
{
    auto key = mod_key_for(file_name);
    if (trim_text(key).empty())
        return fail("无效的模组文件名：「{}」", file_name);
    if (trim_text(key) != key)
        return fail("模组文件名首尾不能有空白：「{}」", file_name);
    // "." or ".." would name the mods folder itself or its parent as a mod.
    if (!is_one_path_component(key))
        return fail("无效的模组文件名：「{}」", file_name);
    return key;
}

// Tests run from the general to the particular and the first that fails gives the reason, so the
// later text checks see only valid UTF-8. The type must be the entry's own, as from
// symlink_status, for a link to be seen as a link.
std::optional<std::string> unlistable_mod_entry(std::string_view file_name, std::filesystem::file_type type)
{
    using std::filesystem::file_type;
    if (type != file_type::regular && type != file_type::directory && type != file_type::symlink)
        return std::string("not a file, a folder or a link");
    if (!is_valid_utf8(file_name))
        return std::string("name is not valid UTF-8");
    if (trim_text(file_name) != file_name)
        return std::string("name has blanks at either end");
    if (!validate_file_name(file_name))
        return std::string("name fails the file-name check");
    if (!checked_mod_key(file_name))
        return std::string("name gives no record key");
    return std::nullopt;
}

// exists follows links, so a link that leads nowhere counts as absent. A lookup that fails also
// counts as absent, but a failure on the plain name still lets the disabled name be tried.
bool mod_entry_exists(std::filesystem::path const& mods_dir, std::string const& key)
{
    std::error_code error;
    if (std::filesystem::exists(mods_dir / key, error))
        return true;
    return std::filesystem::exists(mods_dir / (key + ".disabled"), error);
}

// An empty answer may mean a failed listing, not an empty folder, so it must not be read as "no
// mods". mod_entry_exists copes because it looks on the disk for each name the listing lacks.
ListedNames listed_names(std::filesystem::path const& folder)
{
    ListedNames names;
    auto entries = platform::list_folder_level(folder);
    if (!entries)
        return names;
    names.reserve(entries->size());
    for (auto& entry : *entries)
        names.emplace(std::move(entry.relative), platform::listed_kind(entry.kind));
    return names;
}

// The listing can only confirm a mod, never rule one out: a missing name or a link falls through
// to the lookup on disk, which follows the link and also sees an entry added since the listing.
bool mod_entry_exists(ListedNames const& listed, std::filesystem::path const& mods_dir, std::string const& key)
{
    auto listed_as_entry = [&](std::string const& name) {
        auto found = listed.find(name);
        return found != listed.end() && found->second != platform::ListedKind::Link;
    };
    if (listed_as_entry(key) || listed_as_entry(key + std::string(kDisabledSuffix)))
        return true;
    return mod_entry_exists(mods_dir, key);
}

// Both states of a mod give the same path: "Foo" and "Foo.disabled" lead to metadata/Foo.json.
// parse_sidecar_path turns that path back into the folder and the key.
Result<std::filesystem::path> sidecar_path_for(std::filesystem::path const& mods_dir, std::string_view file_name)
{
    auto key = checked_mod_key(file_name);
    if (!key)
        return fail_text(key.error());
    return mods_dir / "metadata" / (*key + ".json");
}

// Only the last extension is dropped, so metadata/a.b.json under a mods folder gives the key
// "a.b"; the extension itself is not checked. The path must carry its mods folder: a bare
// "metadata/a.json" has nothing above metadata and gives none.
std::optional<SidecarPathParts> parse_sidecar_path(std::filesystem::path const& path)
{
    auto const stem = path.stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
        return std::nullopt;
    auto key = trim_text(stem);
    if (key.empty())
        return std::nullopt;
    auto const parent = path.parent_path();
    if (parent.empty() || parent.filename() != "metadata")
        return std::nullopt;
    auto mods_dir = parent.parent_path();
    if (mods_dir.empty())
        return std::nullopt;
    return SidecarPathParts {std::move(mods_dir), std::move(key)};
}

// The statements object lives for this one call, so its statement is prepared and finalized each
// time. A loop over many rows should hold one SidecarRowStatements instead.
Result<void> upsert_sidecar(SQLite::Database& db, std::string_view key, model::SidecarModMetadata const& record)
{
    return SidecarRowStatements(db).upsert(key, record);
}

Result<void> upsert_sidecar_letting_go_entries(
    SQLite::Database& db, std::string_view key, model::SidecarModMetadata& record)
{
    return SidecarRowStatements(db).upsert_letting_go_entries(key, record);
}

// There is one row per game, replaced by each deployment. It runs on the caller's connection and
// opens no transaction itself, so it commits or rolls back with the records written there; SQLite
// rolls back the table's creation as well.
Result<void> record_deploy_commit(SQLite::Database& db, std::string_view game_id, std::string_view operation)
{
    try {
        db.exec("CREATE TABLE IF NOT EXISTS deploy_commit (game_id TEXT PRIMARY KEY NOT NULL, operation TEXT NOT NULL)");
        SQLite::Statement statement(db, "INSERT OR REPLACE INTO deploy_commit (game_id, operation) VALUES (?1, ?2)");
        statement.bind(1, std::string(game_id));
        statement.bind(2, std::string(operation));
        statement.exec();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return {};
}

// A missing table, a missing row and another operation's id all answer false. Only the latest id
// is kept: once "op2" is recorded, asking for "op1" gives false although it did commit, so the
// question must come before the game's next deployment is recorded.
Result<bool> deploy_committed(SQLite::Database& db, std::string_view game_id, std::string_view operation)
{
    try {
        if (!db.tableExists("deploy_commit"))
            return false;
        SQLite::Statement statement(db, "SELECT operation FROM deploy_commit WHERE game_id = ?1");
        statement.bind(1, std::string(game_id));
        if (!statement.executeStep())
            return false;
        return statement.getColumn(0).getString() == operation;
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
}

// A key without a row is no error: the statement then deletes nothing, and the caller is not told
// the difference.
Result<void> delete_sidecar(SQLite::Database& db, std::string_view key)
{
    try {
        SQLite::Statement statement(db, "DELETE FROM mod_sidecar WHERE key = ?1");
        statement.bind(1, std::string(key));
        statement.exec();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return {};
}

// The transaction starts before the read so that no other writer can change either row between the
// read and the update.
Result<void> move_sidecar_row(SQLite::Database& db, std::string_view old_key, std::string_view new_key)
{
    auto transaction = SidecarWriteTransaction::begin(db);
    if (!transaction)
        return fail_text(transaction.error());
    try {
        SQLite::Statement select(db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        select.bind(1, std::string(old_key));
        if (!select.executeStep())
            return {};
        auto json_text = select.getColumn(0).getString();
        if (auto record = read_sidecar_row(json_text))
            json_text = json::write_compact(*record);
        // Ends the open read on the table before it is changed. The text was copied out by
        // getString, so it stays valid after the reset.
        select.reset();
        // The target row must go first, or the update would collide with it on the key. With equal
        // keys the delete would remove the very row to be moved and the update would match
        // nothing, so it is skipped; the row is then only rewritten with a new time.
        if (old_key != new_key) {
            SQLite::Statement remove(db, "DELETE FROM mod_sidecar WHERE key = ?1");
            remove.bind(1, std::string(new_key));
            remove.exec();
        }
        SQLite::Statement update(db, "UPDATE mod_sidecar SET key = ?1, metadata_json = ?2, updated_at = ?3 WHERE key = ?4");
        update.bind(1, std::string(new_key));
        update.bind(2, json_text);
        update.bind(3, now_unix_seconds());
        update.bind(4, std::string(old_key));
        update.exec();
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return transaction->commit();
}

namespace {

constexpr char const* kSelectSql = "SELECT metadata_json FROM mod_sidecar WHERE key = ?1";

// Never leaves the state at Missing: a text was found, so it either reads or is reported with its
// fault. For an unreadable row the record stays default-made and must not be taken for stored
// data.
SidecarRow row_from_text(std::string_view text)
{
    SidecarRow row;
    auto record = read_sidecar_row(text);
    if (record) {
        row.state = SidecarRow::State::Found;
        row.record = std::move(*record);
    } else {
        row.state = SidecarRow::State::Unreadable;
        row.fault = record.error();
    }
    return row;
}

}

// One row read or written on its own: the same statements, prepared for it.
Result<SidecarRow> select_sidecar(SQLite::Database& db, std::string_view key)
{
    return SidecarRowStatements(db).select(key);
}

// The text is copied out before the reset, because the column's memory belongs to the statement,
// and decoded after it, so no read is open on the table while a large record is parsed. No row
// leaves `text` unset and gives the default Missing row.
Result<SidecarRow> SidecarRowStatements::select(std::string_view key)
{
    std::optional<std::string> text;
    std::string const bound(key);
    try {
        if (!m_select)
            m_select.emplace(m_db, kSelectSql);
        m_select->tryReset();
        // Bound by pointer, not copied. The statement outlives this call and its local key, so
        // each use must bind again before it steps.
        m_select->bindNoCopy(1, bound);
        if (m_select->executeStep())
            text = m_select->getColumn(0).getString();
        m_select->tryReset();
    } catch (std::exception const& error) {
        // A step that threw leaves the statement mid-run, and the next call reuses it. tryReset
        // returns an error code rather than throwing, so it cannot replace the error being
        // reported.
        if (m_select)
            m_select->tryReset();
        return fail_text(sqlite_error_to_string(error));
    }
    return text ? row_from_text(*text) : SidecarRow {};
}

namespace {

// About how long a record's compact text is: its entries' texts and numbers
// with their keys, and a little for the rest (only a guess, never a limit).
std::size_t expected_text_size(model::SidecarModMetadata const& record)
{
    // The keys, punctuation and nulls of one entry, and its numbers at some length (about 310 bytes in all
    // with the numbers of a usual disk).
    constexpr std::size_t kEntryFrame = 340;
    auto text = [](std::optional<std::string> const& value) { return value ? value->size() : 0; };
    // Starts with room for the fields not counted below. For 64 entries with empty texts the sum
    // is 4096 + 64 * 340 = 25856, to which write() adds a sixteenth, 1616, and so reserves 27472
    // bytes.
    std::size_t size = 4096;
    for (auto const& entry : record.installed_files)
        size += kEntryFrame + entry.original_path.size() + text(entry.source_relative_path)
            + text(entry.target_relative_path) + entry.stored_name.size() + text(entry.target_path)
            + text(entry.backup_path) + entry.deployment_mode.size() + text(entry.previous_deployment_source_path)
            + text(entry.previous_deployment_owner_key);
    for (auto const& root : record.replaced_roots)
        size += 80 + root.root_path.size() + root.backup_path.size();
    for (auto const& folder : record.created_dirs)
        size += 4 + folder.size();
    for (auto const& image : record.image_files)
        size += 4 + image.size();
    return size + text(record.description) + text(record.localized_description);
}

}

Result<void> SidecarRowStatements::upsert(std::string_view key, model::SidecarModMetadata const& record)
{
    return write(key, record, nullptr);
}

Result<void> SidecarRowStatements::upsert_letting_go_entries(std::string_view key, model::SidecarModMetadata& record)
{
    return write(key, record, &record.installed_files);
}

// Shared by both upserts. `let_go`, when given, points at the entries inside `record` itself, so
// after the swap below record.installed_files is empty although `record` is const here; everything
// that needs the entries must run before that. A failure after the swap does not bring the
// caller's entries back.
Result<void> SidecarRowStatements::write(std::string_view key, model::SidecarModMetadata const& record,
    std::vector<model::SidecarInstalledFile>* let_go)
{
    // Both this key and the JSON are bound without a copy, so they are declared outside the try
    // block and outlive every step and reset in it.
    std::string const bound(key);
    // Many entries: the text's room is made once, a little over its size.
    std::string const json = record.installed_files.size() >= 64
        ? json::write_compact(record, expected_text_size(record) + expected_text_size(record) / 16)
        : json::write_compact(record);
    bool in_savepoint = false;
    try {
        bool const self_indexed = SelfIndexedRows::takes(record, json) && m_index.available();
        // The claims are made before the row: its mark keeps the triggers off
        // until the entry row takes its place after it.
        bool irregular = false;
        if (self_indexed) {
            // A savepoint rather than BEGIN, since the caller may already hold a transaction,
            // inside which this nests. Without one it starts its own, and the RELEASE commits it.
            m_db.exec("SAVEPOINT korvel_sidecar_row");
            // Set only once the savepoint exists, so the handler does not roll back to one that
            // was never made.
            in_savepoint = true;
            m_index.mark(bound);
            irregular = m_index.index_claims(bound, record);
        }
        // The text and the claims say all the entries do: they are not held
        // beside the text and SQLite's copy of it while the row is written.
        if (let_go)
            std::vector<model::SidecarInstalledFile>().swap(*let_go);
        if (!m_upsert)
            m_upsert.emplace(m_db, kUpsertSql);
        m_upsert->tryReset();
        m_upsert->bindNoCopy(1, bound);
        m_upsert->bindNoCopy(2, json);
        m_upsert->bind(3, now_unix_seconds());
        m_upsert->exec();
        m_upsert->tryReset();
        // Uses only the key, the sequence and the flag saved from index_claims, since the entries
        // may be gone by now. The release comes last so that the mark, the claims, the row and its
        // entry row become visible together.
        if (self_indexed) {
            m_index.index_entry(bound, record.sequence, irregular);
            m_db.exec("RELEASE korvel_sidecar_row");
        }
    } catch (std::exception const& error) {
        if (m_upsert)
            m_upsert->tryReset();
        if (in_savepoint) {
            // Neither the row nor its mark stays; the savepoint may have gone with a failed transaction.
            try {
                // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE is
                // needed to close it; otherwise it would stay on the connection and later writes
                // would nest inside it.
                m_db.exec("ROLLBACK TO korvel_sidecar_row");
                m_db.exec("RELEASE korvel_sidecar_row");
            } catch (std::exception const&) {
            }
        }
        return fail_text(sqlite_error_to_string(error));
    }
    return {};
}

// Rows whose key or JSON is not stored as text are left out just like those that do not parse, so
// a map smaller than the table is not an error.
Result<SidecarMap> select_all_sidecars(SQLite::Database& db)
{
    SidecarMap records;
    try {
        SQLite::Statement statement(db, "SELECT key, metadata_json FROM mod_sidecar");
        while (statement.executeStep()) {
            auto key_column = statement.getColumn(0);
            auto json_column = statement.getColumn(1);
            if (!key_column.isText() || !json_column.isText())
                continue;
            // Read where SQLite holds it, not from a copy of its own.
            auto record = read_sidecar_row(text_of(json_column));
            if (record)
                records.insert_or_assign(key_column.getString(), std::move(*record));
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return records;
}

// Decodes the whole table to find the rows that fail. A JSON column that is not text counts as
// unreadable here, matching its omission from select_all_sidecars.
Result<std::vector<std::string>> unreadable_sidecar_keys(SQLite::Database& db)
{
    std::vector<std::string> keys;
    try {
        SQLite::Statement statement(db, "SELECT key, metadata_json FROM mod_sidecar ORDER BY key");
        while (statement.executeStep()) {
            auto key_column = statement.getColumn(0);
            auto json_column = statement.getColumn(1);
            if (!json_column.isText() || !read_sidecar_row(json_column.getString()))
                keys.push_back(key_column.getString());
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return keys;
}

// An entry that has only a source and a stored name owns nothing yet. The test is whether a target
// or backup is set at all, not what it says.
bool record_owns_deployed_files(model::SidecarModMetadata const& record)
{
    bool const placed = std::any_of(record.installed_files.begin(), record.installed_files.end(),
        [](model::SidecarInstalledFile const& file) { return file.target_path || file.backup_path; });
    return placed || !record.replaced_roots.empty() || !record.created_dirs.empty();
}

Result<std::set<std::string>> held_record_keys(SQLite::Database& db)
{
    std::set<std::string> keys;
    try {
        SQLite::Statement statement(db, "SELECT key, metadata_json FROM mod_sidecar");
        while (statement.executeStep()) {
            auto key_column = statement.getColumn(0);
            auto json_column = statement.getColumn(1);
            if (!key_column.isText())
                continue;
            // Starts from "held" for a value that is not text, and a record that fails to parse is
            // held as well: when ownership cannot be told, the key stays taken, so a new mod
            // cannot replace the record.
            bool held = !json_column.isText();
            if (!held) {
                auto record = read_sidecar_row(json_column.getString());
                held = !record || record_owns_deployed_files(*record);
            }
            if (held)
                keys.insert(key_column.getString());
        }
    } catch (std::exception const& error) {
        return fail_text(sqlite_error_to_string(error));
    }
    return keys;
}

// Works in two phases: all rows are written in one transaction, and only after its commit are the
// files unlinked. A stop before the commit leaves the files as the sole copy; a stop after it
// leaves files whose rows exist, and a later call returns at the count check without importing
// them again.
Result<std::size_t> migrate_sidecar_json_to_db(std::filesystem::path const& mods_dir, SQLite::Database& db)
{
    auto const metadata_dir = mods_dir / "metadata";
    std::error_code ec;
    if (!std::filesystem::is_directory(metadata_dir, ec))
        return std::size_t {0};

    auto transaction = SidecarWriteTransaction::begin(db);
    if (!transaction)
        return fail_text(transaction.error());
    // Another reader may have migrated between our count and our write lock.
    auto count = count_sidecars(db);
    if (!count)
        return fail_text(count.error());
    if (*count != 0)
        return std::size_t {0};

    auto const time = now_unix_seconds();
    std::vector<std::filesystem::path> migrated;
    std::filesystem::directory_iterator it(metadata_dir, ec);
    if (ec)
        return fail_text(os_error_text(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail_text(os_error_text(ec));
        std::error_code entry_ec;
        // Folders and other special entries are passed over, and one entry that cannot be examined
        // does not stop the rest.
        if (!it->is_regular_file(entry_ec) || entry_ec)
            continue;
        auto const& path = it->path();
        auto const extension = path.extension().string();
        if (!ascii_iequals(extension, ".json"))
            continue;
        auto const stem = path.stem().string();
        if (!is_valid_utf8(stem))
            continue;
        auto key = trim_text(stem);
        if (key.empty())
            continue;
        auto text = read_file(path);
        // A file that cannot be read, is not UTF-8 or does not parse is skipped, not treated as a
        // failure. It never enters `migrated`, so it stays on disk and keeps the metadata folder
        // from being removed.
        if (!text || !is_valid_utf8(*text))
            continue;
        if (!read_sidecar_row(*text))
            continue;
        // The parse above is only a test: the file's own text, trimmed, is stored, so fields the
        // record type may not know are not dropped here. A database error, unlike a bad file,
        // abandons the whole move.
        if (auto written = write_row(db, key, trim_text(*text), time); !written)
            return fail_text(written.error());
        migrated.push_back(path);
    }
    if (auto committed = transaction->commit(); !committed)
        return fail_text(committed.error());
    if (migrated.empty())
        return std::size_t {0};

    logger()->info("sidecar DB: 从 {} 导入 {} 条 metadata 到 {}", log::outside(metadata_dir), migrated.size(),
        log::outside(sidecar_db_path(mods_dir)));
    auto& files = platform::posix_file_layer();
    for (auto const& path : migrated) {
        // The row is committed by now, so a file that will not go is only logged and does not undo
        // the import or lower the count returned.
        if (auto removed = files.unlink(path); !removed)
            logger()->warn("删除已迁移 sidecar JSON 失败 {}: {}", log::outside(path), os_error_text(removed.error()));
    }
    std::error_code list_ec;
    // Checked again on disk, since skipped files or failed removals may remain. A failed check
    // counts as not empty and leaves the folder alone.
    if (std::filesystem::is_empty(metadata_dir, list_ec) && !list_ec) {
        (void)files.rmdir(metadata_dir);
        logger()->info("sidecar DB: 已清空 metadata/ 目录 {}", log::outside(metadata_dir));
    }
    return migrated.size();
}

Result<SidecarDb> open_sidecar_db_for_records(std::filesystem::path const& mods_dir, std::string_view game_id)
{
    auto db = open_sidecar_db_for_reading(mods_dir, game_id);
    if (!db)
        return fail_text(db.error());
    if (auto migrated = migrate_if_empty(mods_dir, **db, game_id); !migrated)
        return fail_text(migrated.error());
    return db;
}

// A missing row comes back as the default record, so a caller can fill it in and upsert it. An
// unreadable row must be an error instead, or the caller's write would replace it with a nearly
// empty record.
Result<model::SidecarModMetadata> read_sidecar_for_update(SQLite::Database& db, std::string_view key)
{
    auto row = select_sidecar(db, key);
    if (!row)
        return fail_text(row.error());
    if (row->state == SidecarRow::State::Unreadable)
        return fail_text(unreadable_row_error(key, row->fault));
    return std::move(row->record);
}

Result<model::SidecarModMetadata> read_sidecar_at_path(
    std::filesystem::path const& sidecar_path, std::string_view game_id)
{
    auto parts = parse_sidecar_path(sidecar_path);
    if (!parts)
        return model::SidecarModMetadata {};
    auto db = open_sidecar_db_for_records(parts->mods_dir, game_id);
    if (!db)
        return fail_text(db.error());
    return read_sidecar_for_update(**db, parts->key);
}

// A path that names no row is an error here, whereas read_sidecar_at_path answers it with an empty
// record: a read can go on with nothing, but a write would be lost unnoticed.
Result<void> validate_sidecar_path(std::filesystem::path const& sidecar_path, model::SidecarModMetadata const& record)
{
    auto parts = parse_sidecar_path(sidecar_path);
    if (!parts)
        return fail("无效的 sidecar 路径：{}", path_to_string(sidecar_path));
    auto db = open_sidecar_db(parts->mods_dir);
    if (!db)
        return fail_text(db.error());
    return upsert_sidecar(**db, parts->key, record);
}

namespace {

// Whether the row holds `enabled` with this value, asked of SQLite's own JSON
// functions; false when it cannot tell (no row, no such field, a text that is
// no JSON), so the record is read as before.
// What a record's text says of "enabled", read past its other fields
// unread: none unless the text is one JSON object with one "enabled" of true
// or false. (SQLite's JSON functions would build the whole tree of a record
// of many files, twice over with the validity check.)
std::optional<bool> recorded_enabled(std::string_view text)
{
    json::TextInput in(text);
    if (!in.begin_object())
        return std::nullopt;
    std::optional<bool> found;
    for (;;) {
        auto key = in.next_key();
        // Two levels: an empty outer result is a syntax error, while a key result that holds no
        // key marks the end of the object.
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        if (**key != "enabled") {
            if (!in.skip())
                return std::nullopt;
            continue;
        }
        auto value = in.take_bool();
        // A second "enabled", or a value other than true or false such as null, makes the answer
        // unknown, and the full reader then decides.
        if (found || !value)
            return std::nullopt;
        found = *value;
    }
    // Reaching the last key is not enough: text left after the closing brace also makes the answer
    // unknown.
    if (!in.end_object() || !in.finish())
        return std::nullopt;
    return found;
}

bool row_says_enabled(SQLite::Database& db, std::string const& key, bool enabled)
{
    try {
        SQLite::Statement statement(db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        statement.bind(1, key);
        if (!statement.executeStep())
            return false;
        auto const column = statement.getColumn(0);
        if (!column.isText())
            return false;
        auto const text = text_of(column);
        // Compares an optional with a bool: an unknown answer equals neither true nor false, so
        // `enabled` == false is not matched by a record that lacks the field. The view needs
        // `statement` alive until this line is done.
        return recorded_enabled(text) == enabled;
    } catch (std::exception const&) {
        // The error may be dropped because false only sends sidecar_exists on to select_sidecar,
        // which reads the same row and reports a failure that persists.
        return false;
    }
}

}

// The key is checked before the database is opened, so a bad name touches no file. The transaction
// covers the look, the read and the write, so a row cannot change between them. True means that a
// row exists, not that it was written: an unreadable row also answers true and keeps its old text.
Result<bool> sidecar_exists(std::filesystem::path const& mods_dir, std::string_view file_name, bool enabled)
{
    auto key = checked_mod_key(file_name);
    if (!key)
        return fail_text(key.error());
    auto db = open_sidecar_db(mods_dir);
    if (!db)
        return fail_text(db.error());
    auto transaction = SidecarWriteTransaction::begin(**db);
    if (!transaction)
        return fail_text(transaction.error());
    // A row that already says so is left as it is: rewriting a mod of many
    // files would decode and encode all its entries and renew their claims.
    if (row_says_enabled(**db, *key, enabled))
        return true;
    auto row = select_sidecar(**db, *key);
    if (!row)
        return fail_text(row.error());
    switch (row->state) {
    case SidecarRow::State::Missing:
        return false;
    case SidecarRow::State::Unreadable:
        logger()->warn("sidecar 记录无法解析，保留原记录：key={}, error={}", log::outside(*key), log::outside(row->fault));
        return true;
    case SidecarRow::State::Found:
        break;
    }
    row->record.enabled = enabled;
    if (auto written = upsert_sidecar(**db, *key, row->record); !written)
        return fail_text(written.error());
    if (auto committed = transaction->commit(); !committed)
        return fail_text(committed.error());
    return true;
}

// All names are checked before the database is opened, so one bad name fails the call with nothing
// numbered.
Result<void> write_mod_sequence_numbers(std::filesystem::path const& mods_dir, std::vector<std::string> const& file_names)
{
    std::vector<std::string> keys;
    keys.reserve(file_names.size());
    for (auto const& name : file_names) {
        auto key = checked_mod_key(name);
        if (!key)
            return fail_text(key.error());
        keys.push_back(std::move(*key));
    }
    auto db = open_sidecar_db(mods_dir);
    if (!db)
        return fail_text(db.error());
    auto transaction = SidecarWriteTransaction::begin(**db);
    if (!transaction)
        return fail_text(transaction.error());
    auto const time = now_unix_seconds();
    std::uint32_t position = 0;
    for (auto const& key : keys) {
        // Advances for every name, including those without a readable row, so a number is the
        // place in the list: for a, b, c where b has no row, a gets 1 and c gets 3.
        ++position;
        auto row = select_sidecar(**db, key);
        if (!row)
            return fail_text(row.error());
        if (row->state != SidecarRow::State::Found)
            continue;
        row->record.sequence = position;
        if (auto written = write_row(**db, key, json::write_compact(row->record), time); !written)
            return fail_text(written.error());
    }
    return transaction->commit();
}

Result<SidecarMap> load_all_sidecars(std::filesystem::path const& mods_dir, std::string_view game_id)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(mods_dir, ec))
        return SidecarMap {};
    // A folder without any entry holds no mod whose record could be listed,
    // nor a database or legacy records: nothing is created for it (the mods
    // folder of a game just added reads this way).
    if (std::filesystem::is_empty(mods_dir, ec) && !ec)
        return SidecarMap {};
    auto db = open_sidecar_db_for_reading(mods_dir, game_id);
    if (!db)
        return fail_text(db.error());
    if (auto migrated = migrate_if_empty(mods_dir, **db, game_id); !migrated)
        return fail_text(migrated.error());
    auto records = select_all_sidecars(**db);
    if (!records)
        return fail_text(records.error());
    // Drops rows from the returned map only. The records of deleted mods stay in the database,
    // where held_record_keys still finds those that own deployed files.
    retain_existing_mod_rows(*records, mods_dir);
    return records;
}

// Sorting pairs compares the number first and the key second: (2, b), (1, c), (2, a) comes out as
// c, a, b. Equal numbers are allowed, and the key then keeps the order the same on each call.
std::vector<std::string> keys_in_sequence_order(SidecarMap const& records)
{
    std::vector<std::pair<std::uint32_t, std::string>> numbered;
    for (auto const& [key, record] : records)
        if (record.sequence)
            numbered.emplace_back(*record.sequence, key);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> keys;
    keys.reserve(numbered.size());
    for (auto& entry : numbered)
        keys.push_back(std::move(entry.second));
    return keys;
}

}
