#include "storage/sidecar_index.h"

#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "model/codecs.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

using Keys = std::set<std::string>;

model::SidecarModMetadata claiming(std::vector<std::string> const& targets, std::uint64_t time = 0)
{
    model::SidecarModMetadata record;
    record.enabled = true;
    for (auto const& target : targets) {
        model::SidecarInstalledFile entry;
        entry.original_path = target;
        entry.target_path = target;
        entry.backup_path = "/store/backup" + target;
        if (time != 0) {
            entry.claimed_unix = time;
            entry.claim_turn = 3;
        }
        record.installed_files.push_back(entry);
    }
    return record;
}

void raw(SQLite::Database& db, std::string const& sql)
{
    db.exec(sql);
}

// Writers that know nothing of the index (plain SQL, as an older version or
// a tool writes) keep it true, and a row that stops reading is found again
// by the readability check after it was marked read.
TEST(SidecarIndex, EveryWriterKeepsTheIndexTrue)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    auto db = open_sidecar_db(mods).value();
    ASSERT_TRUE(upsert_sidecar(*db, "a", claiming({"/g/x"}, 50)));
    ASSERT_TRUE(upsert_sidecar(*db, "b", claiming({"/g/x", "/g/y"})));
    auto sequenced = model::SidecarModMetadata {};
    sequenced.sequence = 2;
    ASSERT_TRUE(upsert_sidecar(*db, "s2", sequenced));
    sequenced.sequence = 1;
    ASSERT_TRUE(upsert_sidecar(*db, "s1", sequenced));
    ASSERT_EQ(ensure_sidecar_index(*db), true);
    ASSERT_EQ(ensure_sidecar_index(*db), false);

    EXPECT_EQ(keys_claiming(*db, {"/g/x"}).value(), (Keys {"a", "b"}));
    EXPECT_EQ(keys_sharing_targets_with(*db, "a").value(), Keys {"b"});
    EXPECT_EQ(keys_sharing_targets_with(*db, "b").value(), Keys {"a"});
    EXPECT_EQ(keys_sharing_targets_with(*db, "s1").value(), Keys {});
    EXPECT_EQ(keys_sharing_a_target(*db).value(), (Keys {"a", "b"}));
    EXPECT_EQ(highest_claim_ranks(*db)->time, 50u);
    EXPECT_EQ(highest_claim_ranks(*db)->turn, 3u);
    EXPECT_EQ(indexed_keys_in_sequence_order(*db).value(), (std::vector<std::string> {"s1", "s2"}));
    EXPECT_EQ(unread_unreadable_sidecar_keys(*db).value(), std::vector<std::string> {});

    // A replace through plain SQL, an update, a delete.
    raw(*db, R"(INSERT OR REPLACE INTO mod_sidecar VALUES ('a', '{"installedFiles":[{"targetPath":"/g/z"}]}', 0))");
    raw(*db, "DELETE FROM mod_sidecar WHERE key = 'b'");
    EXPECT_EQ(keys_claiming(*db, {"/g/x", "/g/y"}).value(), Keys {});
    EXPECT_EQ(keys_claiming(*db, {"/g/z"}).value(), Keys {"a"});
    EXPECT_EQ(keys_sharing_targets_with(*db, "a").value(), Keys {});
    EXPECT_EQ(keys_claiming_below(*db, "/g").value(), Keys {"a"});
    EXPECT_EQ(keys_claiming_below(*db, "/g/z").value(), Keys {});
    EXPECT_EQ(indexed_backups(*db)->size(), 0u);

    // A row that no longer reads, written behind the program's back.
    raw(*db, "UPDATE mod_sidecar SET metadata_json = 'not json' WHERE key = 's1'");
    raw(*db, R"(UPDATE mod_sidecar SET metadata_json = '{"enabled":"yes"}' WHERE key = 's2')");
    EXPECT_EQ(unread_unreadable_sidecar_keys(*db).value(), (std::vector<std::string> {"s1", "s2"}));
    EXPECT_EQ(unread_unreadable_sidecar_keys(*db).value(), (std::vector<std::string> {"s1", "s2"}));
    EXPECT_EQ(indexed_keys_in_sequence_order(*db).value(), std::vector<std::string> {});

    // Texts the index cannot compare: no target, a relative one, a blank, a dot part, a replaced root.
    auto const irregular = [&](std::string const& json) {
        raw(*db, "DELETE FROM mod_sidecar");
        raw(*db, "INSERT INTO mod_sidecar VALUES ('r', '" + json + "', 0)");
        return keys_with_irregular_claims(*db).value() == Keys {"r"};
    };
    EXPECT_FALSE(irregular(R"({"installedFiles":[{"targetPath":"/g/Data/x.esp"}]})"));
    EXPECT_TRUE(irregular(R"({"installedFiles":[{"originalPath":"Data\\x.esp"}]})"));
    EXPECT_TRUE(irregular(R"({"installedFiles":[{"targetPath":"Data/x.esp"}]})"));
    EXPECT_TRUE(irregular(R"({"installedFiles":[{"targetPath":"/g/Data /x.esp"}]})"));
    EXPECT_TRUE(irregular("{\"installedFiles\":[{\"targetPath\":\"/g/Data\u3000/x.esp\"}]}"));
    EXPECT_TRUE(irregular("{\"installedFiles\":[{\"targetPath\":\"/g/Data\u00a0/x.esp\"}]}"));
    EXPECT_TRUE(irregular("{\"installedFiles\":[{\"targetPath\":\"/g/Data\\t/x.esp\"}]}"));
    EXPECT_FALSE(irregular("{\"installedFiles\":[{\"targetPath\":\"/g/Donn\u00e9es/\u6a21\u7ec4.esp\"}]}"));
    EXPECT_TRUE(irregular(R"({"installedFiles":[{"targetPath":"/g/./x.esp"}]})"));
    EXPECT_TRUE(irregular(R"({"installedFiles":[{"targetPath":"/g//x.esp"}]})"));
    EXPECT_TRUE(irregular(R"({"replacedRoots":[{"rootPath":"Data","backupPath":"/b"}]})"));
}

// The index rows of every record, in a fixed order.
std::vector<std::string> index_rows(SQLite::Database& db)
{
    std::vector<std::string> rows;
    SQLite::Statement claims(db,
        "SELECT key, quote(target), quote(backup), stamp_time, stamp_turn FROM mod_sidecar_claim_v1 "
        "ORDER BY key, target, backup, stamp_time, stamp_turn");
    while (claims.executeStep())
        rows.push_back(fmt::format("claim {} {} {} {} {}", claims.getColumn(0).getString(),
            claims.getColumn(1).getString(), claims.getColumn(2).getString(), claims.getColumn(3).getInt64(),
            claims.getColumn(4).getInt64()));
    SQLite::Statement entries(
        db, "SELECT key, quote(sequence), irregular, checked FROM mod_sidecar_entry_v1 ORDER BY key");
    while (entries.executeStep())
        rows.push_back(fmt::format("entry {} {} {} {}", entries.getColumn(0).getString(),
            entries.getColumn(1).getString(), entries.getColumn(2).getInt(), entries.getColumn(3).getInt()));
    return rows;
}

// A file whose triggers an older version made (the same names, other
// statements) gets this version's, and its index made again from the rows
// comes out as the triggers keep it (a record of many entries indexed from
// its decoding). Entries without a claim time of their own take the
// record's lastEnabledUnix.
TEST(SidecarIndex, OlderTriggersAreReplacedAndTheIndexMadeAgain)
{
    test::TempTree tree;
    auto db = open_sidecar_db(tree.path("mods")).value();
    ASSERT_EQ(ensure_sidecar_index(*db), true);
    auto legacy = claiming({"/g/a", "/g/b"});
    legacy.last_enabled_unix = 70;
    legacy.sequence = 4;
    ASSERT_TRUE(upsert_sidecar(*db, "legacy", legacy));
    ASSERT_TRUE(upsert_sidecar(*db, "ranked", claiming({"/g/a"}, 50)));
    std::vector<std::string> many;
    for (std::size_t i = 0; i < SelfIndexedRows::kSelfIndexedEntries * 2; ++i)
        many.push_back(fmt::format("/g/many/{}", i));
    auto many_record = claiming(many, 40);
    many_record.installed_files[1].claimed_unix.reset();
    many_record.installed_files[2].target_path = "/g/./irregular";
    ASSERT_TRUE(upsert_sidecar(*db, "many", many_record));
    raw(*db, R"(INSERT INTO mod_sidecar VALUES ('roots', '{"replacedRoots":[{"rootPath":"Data","backupPath":"/b"}]}', 0))");
    raw(*db, "INSERT INTO mod_sidecar VALUES ('text', 'not json', 0)");
    auto const kept = index_rows(*db);
    EXPECT_EQ(highest_claim_ranks(*db)->time, 70u);
    EXPECT_EQ(keys_claiming(*db, {"/g/b"}).value(), Keys {"legacy"});

    raw(*db, "DROP TRIGGER mod_sidecar_index_v1_update");
    raw(*db, "CREATE TRIGGER mod_sidecar_index_v1_update AFTER UPDATE ON mod_sidecar BEGIN SELECT 1; END");
    EXPECT_EQ(sidecar_index_present(*db), false);
    ASSERT_EQ(ensure_sidecar_index(*db), true);
    EXPECT_EQ(sidecar_index_present(*db), true);
    EXPECT_EQ(ensure_sidecar_index(*db), false);
    EXPECT_EQ(index_rows(*db), kept);

    // The update trigger is the current one again.
    legacy.installed_files.pop_back();
    ASSERT_TRUE(upsert_sidecar(*db, "legacy", legacy));
    raw(*db, "UPDATE mod_sidecar SET updated_at = 1 WHERE key = 'ranked'");
    EXPECT_EQ(keys_claiming(*db, {"/g/b"}).value(), Keys {});
    EXPECT_EQ(keys_claiming(*db, {"/g/a"}).value(), (Keys {"legacy", "ranked"}));
}

// A record of many entries has its index rows written by this version, not
// by the triggers: the rows come out as the triggers make them from its
// JSON, for every kind of target, rank and root, and for a record that
// replaces a larger one. Records SQLite reads otherwise than they are held
// stay the triggers' to index.
TEST(SidecarIndex, ManyEntriesAreIndexedAsTheTriggersIndexThem)
{
    using R = model::SidecarModMetadata;
    using Change = void (*)(R&);
    struct Case {
        char const* name;
        Change change;
        bool indexed_here;
    };
    static Case const cases[] = {
        {"plain", [](R&) {}, true},
        {"no target", [](R& r) { r.installed_files[3].target_path.reset(); }, true},
        {"relative", [](R& r) { r.installed_files[3].target_path = "Data/x.esp"; }, true},
        {"blank", [](R& r) { r.installed_files[3].target_path = "/g/Data /x.esp"; }, true},
        {"tab", [](R& r) { r.installed_files[3].target_path = "/g/Data\t/x.esp"; }, true},
        {"backslash", [](R& r) { r.installed_files[3].target_path = "/g/Data\\x.esp"; }, true},
        {"ideographic space", [](R& r) { r.installed_files[3].target_path = "/g/Data\u3000/x.esp"; }, true},
        {"no-break space", [](R& r) { r.installed_files[3].target_path = "/g/Data\u00a0/x.esp"; }, true},
        {"letters beyond ASCII", [](R& r) { r.installed_files[3].target_path = "/g/Donn\u00e9es/\u6a21.esp"; },
            true},
        {"dot part", [](R& r) { r.installed_files[3].target_path = "/g/./x.esp"; }, true},
        {"hidden part", [](R& r) { r.installed_files[3].target_path = "/g/.x/y.esp"; }, true},
        {"double slash", [](R& r) { r.installed_files[3].target_path = "/g//x.esp"; }, true},
        {"trailing slash", [](R& r) { r.installed_files[3].target_path = "/g/x/"; }, true},
        {"no backup", [](R& r) { r.installed_files[3].backup_path.reset(); }, true},
        {"ranked by the record", [](R& r) {
             r.installed_files[3].claimed_unix.reset();
             r.last_enabled_unix = 70;
         },
            true},
        {"ranked by nothing", [](R& r) { r.installed_files[3].claimed_unix.reset(); }, true},
        {"no turn", [](R& r) { r.installed_files[3].claim_turn.reset(); }, true},
        {"replaced root", [](R& r) { r.replaced_roots.push_back({"Data", false, "/store/roots/Data", true}); }, true},
        {"sequence", [](R& r) { r.sequence = 9; }, true},
        {"time past SQLite's integers", [](R& r) { r.installed_files[3].claimed_unix = ~std::uint64_t {0}; }, false},
        {"text not UTF-8", [](R& r) { r.description = std::string("\xff\xfe"); }, false},
        {"text with a NUL", [](R& r) { r.installed_files[3].target_path = std::string("/g/a\0b", 6); }, false},
    };
    test::TempTree tree;
    auto here = open_sidecar_db(tree.path("here")).value();
    auto triggers = open_sidecar_db(tree.path("triggers")).value();
    ASSERT_EQ(ensure_sidecar_index(*here), true);
    ASSERT_EQ(ensure_sidecar_index(*triggers), true);
    SQLite::Statement by_triggers(*triggers, "INSERT OR REPLACE INTO mod_sidecar VALUES (?1, ?2, 0)");
    // Written here as an enable writes its record: the entries go before the
    // row, and the row and the index still come out whole.
    auto const write_both = [&](std::string const& key, model::SidecarModMetadata const& record) {
        auto written = record;
        ASSERT_TRUE(upsert_sidecar_letting_go_entries(*here, key, written));
        auto rest = record;
        rest.installed_files.clear();
        EXPECT_EQ(written, rest);
        SQLite::Statement stored(*here, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
        stored.bind(1, key);
        ASSERT_TRUE(stored.executeStep());
        EXPECT_EQ(stored.getColumn(0).getString(), json::write_compact(record));
        by_triggers.bind(1, key);
        by_triggers.bind(2, json::write_compact(record));
        by_triggers.exec();
        by_triggers.reset();
    };
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < SelfIndexedRows::kSelfIndexedEntries + 2; ++i)
        targets.push_back(fmt::format("/g/Data/f{}.esp", i));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = claiming(targets, 50);
        c.change(record);
        EXPECT_EQ(SelfIndexedRows::takes(record, json::write_compact(record)), c.indexed_here);
        write_both(c.name, record);
        EXPECT_EQ(index_rows(*here), index_rows(*triggers));
    }
    // Written again with fewer entries, then with too few to be indexed here.
    auto record = claiming(targets, 60);
    record.installed_files.resize(SelfIndexedRows::kSelfIndexedEntries);
    write_both("plain", record);
    EXPECT_EQ(index_rows(*here), index_rows(*triggers));
    record.installed_files.resize(2);
    write_both("no target", record);
    EXPECT_EQ(index_rows(*here), index_rows(*triggers));

    // No key stays marked: a later write through plain SQL is indexed by the triggers.
    SQLite::Statement marked(*here, "SELECT COUNT(*) FROM mod_sidecar_entry_v1 WHERE checked < 0");
    ASSERT_TRUE(marked.executeStep());
    EXPECT_EQ(marked.getColumn(0).getInt(), 0);
    raw(*here, "DELETE FROM mod_sidecar WHERE key = 'tab'");
    raw(*here, R"(INSERT OR REPLACE INTO mod_sidecar VALUES ('plain', '{"installedFiles":[{"targetPath":"/g/z"}]}', 0))");
    EXPECT_EQ(keys_claiming(*here, {"/g/z"}).value(), Keys {"plain"});
    EXPECT_EQ(keys_claiming(*here, {"/g/Data/f0.esp"}).value().contains("plain"), false);
    EXPECT_EQ(keys_claiming(*here, {"/g/Data/f0.esp"}).value().contains("tab"), false);
}

// A write whose index rows fail leaves neither the row nor its mark, inside
// a transaction and outside one.
TEST(SidecarIndex, AFailedWriteOfManyEntriesLeavesNothing)
{
    test::TempTree tree;
    auto db = open_sidecar_db(tree.path("mods")).value();
    ASSERT_EQ(ensure_sidecar_index(*db), true);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < SelfIndexedRows::kSelfIndexedEntries; ++i)
        targets.push_back(fmt::format("/g/f{}", i));
    targets.push_back("/g/refused");
    raw(*db, "CREATE TRIGGER refuse BEFORE INSERT ON mod_sidecar_claim_v1 WHEN NEW.target = '/g/refused' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(upsert_sidecar(*db, "m", claiming(targets, 50)));
    {
        auto transaction = SidecarWriteTransaction::begin(*db).value();
        ASSERT_TRUE(upsert_sidecar(*db, "kept", claiming({"/g/k"}, 50)));
        EXPECT_FALSE(upsert_sidecar(*db, "m", claiming(targets, 50)));
        ASSERT_TRUE(transaction.commit());
    }
    EXPECT_EQ(select_sidecar(*db, "m")->state, SidecarRow::State::Missing);
    EXPECT_EQ(keys_claiming(*db, {"/g/f0", "/g/k"}).value(), Keys {"kept"});
    raw(*db, "DROP TRIGGER refuse");
    raw(*db, R"(INSERT INTO mod_sidecar VALUES ('m', '{"installedFiles":[{"targetPath":"/g/f0"}]}', 0))");
    EXPECT_EQ(keys_claiming(*db, {"/g/f0"}).value(), Keys {"m"});
}

// A long list of targets is asked for in one statement: texts that JSON
// escapes come back as they were, and one that is not UTF-8 is asked for on
// its own; the answers are those of the targets asked one by one.
TEST(SidecarIndex, ManyTargetsAnswerAsEachAlone)
{
    test::TempTree tree;
    auto db = open_sidecar_db(tree.path("mods")).value();
    std::vector<std::string> const odd = {"/g/\"quoted\\", "/g/tab\there", "/g/é", "/g/\x01"};
    ASSERT_TRUE(upsert_sidecar(*db, "odd", claiming(odd)));
    ASSERT_TRUE(upsert_sidecar(*db, "plain", claiming({"/g/p"})));
    ASSERT_EQ(ensure_sidecar_index(*db), true);
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(fmt::format("/g/none{}", i));
    many.push_back("/g/\xff");
    EXPECT_EQ(keys_claiming(*db, many).value(), Keys {});
    for (auto const& target : odd) {
        EXPECT_EQ(keys_claiming(*db, {target}).value(), Keys {"odd"}) << target;
        auto with = many;
        with.insert(with.begin() + 50, target);
        EXPECT_EQ(keys_claiming(*db, with).value(), Keys {"odd"}) << target;
    }
    many.push_back("/g/p");
    EXPECT_EQ(keys_claiming(*db, many).value(), Keys {"plain"});
}

// A list of mods reads a record's name and state alone: what the whole read
// finds, for each form a row may hold; a row that does not read is left out.
TEST(SidecarIndex, TheListFactsAreTheWholeRecordsOwn)
{
    test::TempTree tree;
    auto db = open_sidecar_db(tree.path("mods")).value();
    std::vector<std::pair<std::string, std::string>> const rows = {
        {"plain", R"({"name":"Plain","enabled":true,"installedFiles":[{"targetPath":"/g/a"},{"targetPath":"/g/b"}]})"},
        {"hidden", R"( {"hidden":true,"enabled":false,"name":null} )"},
        {"nameless", R"({"installedFiles":[],"enabled":false})"},
        {"nested", R"({"installedFiles":[{"name":"inner","enabled":true}],"name":"Outer"})"},
        {"array", R"(["Array", null, null, null, null, null, null, null, true])"},
        {"not json", "not json"},
        {"cut", R"({"name":"Cut","enabled":true,"installedFiles":[{)"},
        {"wrong type", R"({"name":"Typed","enabled":"yes"})"},
    };
    Keys keys;
    for (auto const& [key, text] : rows) {
        SQLite::Statement insert(*db, "INSERT INTO mod_sidecar (key, metadata_json, updated_at) VALUES (?1, ?2, 0)");
        insert.bind(1, key);
        insert.bind(2, text);
        insert.exec();
        keys.insert(key);
    }
    auto const whole = select_sidecars(*db, keys).value();
    auto const facts = select_sidecar_list_facts(*db, keys).value();
    EXPECT_EQ(whole.size(), 5u);
    ASSERT_EQ(facts.size(), whole.size());
    for (auto const& [key, record] : whole) {
        ASSERT_TRUE(facts.contains(key)) << key;
        auto const& fact = facts.at(key);
        EXPECT_EQ(fact.name, record.name) << key;
        EXPECT_EQ(fact.enabled, record.enabled) << key;
        EXPECT_EQ(fact.hidden, record.hidden) << key;
    }
    EXPECT_EQ(facts.at("array").name, "Array");
    EXPECT_EQ(facts.at("array").enabled, true);
}

}
}
