/*
 * Exercises the store that keeps one metadata record per mod in a SQLite table, from key and path
 * parsing to reads, sequence writes and the import of older JSON files. Most tests lay out a mods
 * folder under a temp tree, plant rows or files, call the store and then compare the stored text
 * itself. Planting and inspecting go round the JSON codec, so a row can hold text that does not
 * parse and a needless rewrite shows up. Order matters for the import: it runs while the table is
 * still empty, so legacy files have to be planted before the first row exists.
 */
#include "storage/sidecar_store.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "model/codecs.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

using model::SidecarModMetadata;

SidecarModMetadata named(std::string name)
{
    SidecarModMetadata record;
    record.name = std::move(name);
    return record;
}

// Stores the text as given, without parsing it, so a test can plant broken JSON or unusual
// spacing.
void put_raw_row(std::filesystem::path const& mods, std::string const& key, std::string const& json)
{
    auto db = open_sidecar_db(mods).value();
    // No column list, so the values go in by position: key, text, and 0 for the third column. A
    // change in the table's column count makes this statement fail.
    SQLite::Statement insert(*db, "INSERT OR REPLACE INTO mod_sidecar VALUES (?1, ?2, 0)");
    insert.bind(1, key);
    insert.bind(2, json);
    insert.exec();
}

// Gives the stored text byte for byte. An empty optional means there is no row, which differs from
// a row whose text is empty.
std::optional<std::string> raw_row(std::filesystem::path const& mods, std::string const& key)
{
    auto db = open_sidecar_db(mods).value();
    SQLite::Statement select(*db, "SELECT metadata_json FROM mod_sidecar WHERE key = ?1");
    select.bind(1, key);
    if (!select.executeStep())
        return std::nullopt;
    return select.getColumn(0).getString();
}

TEST(SidecarKeys, DisabledSuffixAndPathForms)
{
    EXPECT_EQ(mod_key_for("Foo.pak.disabled"), "Foo.pak");
    // The suffix is matched with its case, so .DISABLED stays part of the key and names another
    // mod.
    EXPECT_EQ(mod_key_for("Foo.pak.DISABLED"), "Foo.pak.DISABLED");
    // A name that is nothing but the suffix leaves an empty key; the checked functions in the next
    // test refuse it.
    EXPECT_EQ(mod_key_for(".disabled"), "");
    EXPECT_EQ(sidecar_path_for("M", "A.disabled").value(), std::filesystem::path("M/metadata/A.json"));

    auto parts = parse_sidecar_path("M/metadata/A.json");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->mods_dir, std::filesystem::path("M"));
    EXPECT_EQ(parts->key, "A");
    // Blanks around the file's stem are trimmed on parsing: " A .json" gives the key A.
    EXPECT_EQ(parse_sidecar_path("M/metadata/ A .json")->key, "A");
    // The folder must be spelled exactly metadata and must have a mods folder above it, which the
    // bare metadata/A.json lacks.
    EXPECT_FALSE(parse_sidecar_path("M/other/A.json"));
    EXPECT_FALSE(parse_sidecar_path("M/Metadata/A.json"));
    EXPECT_FALSE(parse_sidecar_path("metadata/A.json"));
}

TEST(SidecarKeys, NamesWithBlanksAtEitherEndAreRefused)
{
    // The check applies to what is left once the suffix is off: "A .disabled" leaves "A ", which
    // ends in a blank, and "..disabled" leaves ".", which is a folder reference and not a file
    // name.
    for (auto name : {" A", "A ", "\tA.disabled", "A .disabled", "", ".disabled", "  ", ".", "..", "..disabled", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(sidecar_path_for("M", name));
        EXPECT_FALSE(checked_mod_key(name));
    }
    // The message quotes the name as it was passed, suffix included, and not the stripped key.
    EXPECT_EQ(checked_mod_key("A .disabled").error(), "模组文件名首尾不能有空白：「A .disabled」");
    EXPECT_EQ(checked_mod_key("A B").value(), "A B");
    EXPECT_EQ(checked_mod_key("..disabled").error(), "无效的模组文件名：「..disabled」");
}

TEST(SidecarStore, ValidateRefusesPathsOutsideAMetadataFolder)
{
    test::TempTree tree;
    auto const bad = tree.path("M/other/A.json");
    auto written = validate_sidecar_path(bad, named("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "无效的 sidecar 路径：" + path_to_string(bad));
    // The path is refused before anything is made on disk, so not even the mods folder appears.
    EXPECT_FALSE(std::filesystem::exists(tree.path("M")));
}

TEST(SidecarStore, EnabledAndDisabledFormsShareOneRow)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    tree.write("mods/Foo.pak.disabled", "x");
    // Despite its name, validate_sidecar_path also saves the record it is given: the read below
    // finds the name foo. The record is saved under the plain name while the disk holds the
    // disabled form.
    ASSERT_TRUE(validate_sidecar_path(sidecar_path_for(mods, "Foo.pak").value(), named("foo")));
    EXPECT_EQ(read_sidecar_at_path(sidecar_path_for(mods, "Foo.pak.disabled").value(), "g")->name, "foo");
    // A key without a row reads as a record with no name, not as an error.
    EXPECT_FALSE(read_sidecar_at_path(sidecar_path_for(mods, "Foo.pak.DISABLED").value(), "g")->name);

    // The third argument is the enabled state to record. The call returns whether a row exists and
    // brings that row's enabled value into line, as the next read shows; the name stays.
    EXPECT_EQ(sidecar_exists(mods, "Foo.pak.disabled", false).value(), true);
    auto record = read_sidecar_at_path(sidecar_path_for(mods, "Foo.pak").value(), "g").value();
    EXPECT_EQ(record.enabled, false);
    EXPECT_EQ(record.name, "foo");

    // Without a row the answer is false, and no row is made to hold the state.
    EXPECT_EQ(sidecar_exists(mods, "Bar.pak", true).value(), false);
    EXPECT_FALSE(raw_row(mods, "Bar.pak"));
}

TEST(SidecarStore, ARowThatAlreadySaysSoIsLeftAsItIs)
{
    struct Case {
        char const* text;
        bool enabled;
        // Whether the row's text stays byte for byte.
        bool left;
    };
    // Only the record's own top-level enabled counts. In the third row the nested false and the
    // one inside an escaped string are passed over, so the text stays; in the fifth the nested
    // true does not stand in for the missing member, so the row is rewritten.
    std::vector<Case> const cases {
        {R"({"name":"a","enabled":true})", true, true},
        {R"( { "name" : "a" , "enabled" : false } )", false, true},
        {R"({"name":"a","installed_files":[{"enabled":false,"x":"\"enabled\":false"}],"enabled":true})", true, true},
        {R"({"name":"a","enabled":false})", true, false},
        {R"({"name":"a","installed_files":[{"enabled":true}]})", true, false},
        // Not one record the codec reads: kept as it is, whatever it says.
        {R"({"name":"a","enabled":"true"})", true, true},
        {R"({"name":"a","enabled":true,"enabled":false})", false, true},
        {R"({"name":"a","enabled":true} {})", true, true},
        {R"({"name":"a","enabled":true)", true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh tree for each case, since they all use the key a.
        test::TempTree tree;
        auto const mods = tree.path("mods");
        put_raw_row(mods, "a", c.text);
        // True says that the row exists, not that it can be read: the unreadable cases give true
        // as well.
        EXPECT_EQ(sidecar_exists(mods, "a", c.enabled).value(), true);
        if (c.left) {
            EXPECT_EQ(raw_row(mods, "a"), c.text);
        } else {
            // The new text is not pinned byte for byte; it must differ and read back with the
            // state asked for.
            EXPECT_NE(raw_row(mods, "a"), c.text);
            EXPECT_EQ(read_sidecar_at_path(sidecar_path_for(mods, "a").value(), "g")->enabled, c.enabled);
        }
    }
}

TEST(SidecarStore, LoadAllLeavesOutAbsentModsAndMissingOrEmptyFolderMakesNothing)
{
    test::TempTree tree;
    EXPECT_TRUE(load_all_sidecars(tree.path("nowhere"), "g").value().empty());
    EXPECT_FALSE(std::filesystem::exists(tree.path("nowhere")));
    // The mods folder of a game just added: nothing to read, nothing made.
    std::filesystem::create_directories(tree.path("empty"));
    EXPECT_TRUE(load_all_sidecars(tree.path("empty"), "g").value().empty());
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("empty")));

    auto const mods = tree.path("mods");
    // A mod may be a folder or a file, and the disabled file b.disabled counts as present for the
    // key b.
    tree.write("mods/a/readme.txt", "x");
    tree.write("mods/b.disabled", "x");
    for (auto key : {"a", "b", "gone"})
        put_raw_row(mods, key, json::write_compact(named(key)));
    auto records = load_all_sidecars(mods, "g").value();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(records.contains("a"));
    EXPECT_TRUE(records.contains("b"));
    // Loading filters its result only. The row of an absent mod stays in the table until it is
    // deleted explicitly.
    EXPECT_TRUE(raw_row(mods, "gone"));

    ASSERT_TRUE(delete_sidecar(*open_sidecar_db(mods).value(), "gone"));
    // Deleting a key that has no row succeeds too, so a caller need not look first.
    ASSERT_TRUE(delete_sidecar(*open_sidecar_db(mods).value(), "never"));
    EXPECT_FALSE(raw_row(mods, "gone"));
}

TEST(SidecarStore, SequenceNumbersSkipModsWithoutRowsAndKeepCorruptRows)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    put_raw_row(mods, "a", json::write_compact(named("a")));
    put_raw_row(mods, "c", json::write_compact(named("c")));
    put_raw_row(mods, "bad", "{not json");
    // A number is the place in this list, counted from 1, and a mod that cannot take one still
    // uses up its place: a is 1, b has no row, bad does not parse, so c gets 4.
    ASSERT_TRUE(write_mod_sequence_numbers(mods, {"a.disabled", "b", "bad", "c"}));

    auto db = open_sidecar_db(mods).value();
    auto all = select_all_sidecars(*db).value();
    EXPECT_EQ(all.at("a").sequence, 1u);
    EXPECT_EQ(all.at("c").sequence, 4u);
    EXPECT_FALSE(all.contains("b"));
    // A row that does not parse is left out of the result and does not make the whole query fail.
    EXPECT_FALSE(all.contains("bad"));
    EXPECT_EQ(raw_row(mods, "bad"), "{not json");

    // A writer that would start from an empty record is stopped, not let through.
    auto bad = read_sidecar_at_path(sidecar_path_for(mods, "bad").value(), "g");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("模组 bad 的 sidecar 记录无法解析"), std::string::npos);
    EXPECT_EQ(sidecar_exists(mods, "bad", true).value(), true);
    EXPECT_EQ(raw_row(mods, "bad"), "{not json");

    // One refused name, here " c" with its leading blank, fails the whole call.
    EXPECT_FALSE(write_mod_sequence_numbers(mods, {"a", " c"}));
    EXPECT_EQ(select_all_sidecars(*db).value().at("a").sequence, 1u);
}

TEST(SidecarStore, KeysInSequenceOrder)
{
    SidecarMap records;
    auto with = [](std::optional<std::uint32_t> sequence) {
        SidecarModMetadata record;
        record.sequence = sequence;
        return record;
    };
    records["b"] = with(2);
    records["a"] = with(2);
    records["c"] = with(10);
    records["d"] = with(std::nullopt);
    // Sorted by number and then by key: a and b share 2, so a comes first. 10 follows 2 because
    // numbers are compared, not text, and d has no number and is left out.
    EXPECT_EQ(keys_in_sequence_order(records), (std::vector<std::string> {"a", "b", "c"}));
}

TEST(SidecarMigration, MovesLegacyJsonFilesIntoAnEmptyTable)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    // C and D have mods on disk too, so their absence from the result below comes from the import
    // and not from a missing mod.
    for (auto name : {"A", "B", "C", "D", " E "})
        tree.write(std::string("mods/") + name, "x");
    tree.write("mods/metadata/A.json", "  {\"name\":\"a\"}\n");
    // The extension is matched without regard to case, so this file is imported, while C.json.bak
    // is not.
    tree.write("mods/metadata/B.JSON", "{\"name\":\"b\"}");
    tree.write("mods/metadata/C.json.bak", "{\"name\":\"c\"}");
    tree.write("mods/metadata/D.json", "{broken");
    tree.write("mods/metadata/ E .json", "{\"name\":\"e\"}");
    // The key from " E .json" is trimmed to E, so a mod of exactly that name must exist for the
    // record to be loaded.
    tree.write("mods/E", "x");

    test::LogCapture logs;
    // Loading runs the import first. A, B and E make the three records in the log line.
    auto records = load_all_sidecars(mods, "g").value();
    EXPECT_EQ(records.at("A").name, "a");
    EXPECT_EQ(records.at("B").name, "b");
    EXPECT_EQ(records.at("E").name, "e");
    EXPECT_FALSE(records.contains("C"));
    EXPECT_FALSE(records.contains("D"));
    EXPECT_EQ(raw_row(mods, "A"), "{\"name\":\"a\"}"); // the file's own text, trimmed
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "导入 3 条 metadata"));

    EXPECT_FALSE(std::filesystem::exists(tree.path("mods/metadata/A.json")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("mods/metadata/B.JSON")));
    EXPECT_TRUE(std::filesystem::exists(tree.path("mods/metadata/C.json.bak")));
    // A file that does not parse is skipped without failing the import, and it stays on disk with
    // its text.
    EXPECT_TRUE(std::filesystem::exists(tree.path("mods/metadata/D.json")));

    // The table is no longer empty: a later legacy file stays where it is.
    tree.write("mods/metadata/F.json", "{}");
    EXPECT_EQ(migrate_sidecar_json_to_db(mods, *open_sidecar_db(mods).value()).value(), 0u);
    EXPECT_TRUE(std::filesystem::exists(tree.path("mods/metadata/F.json")));
}

TEST(SidecarMigration, EmptiedFolderIsRemovedAndNoFolderLogsNothing)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    tree.write("mods/A", "x");
    {
        // The capture has its own block, so it sees this import alone and not the one further
        // down.
        test::LogCapture logs;
        EXPECT_EQ(migrate_sidecar_json_to_db(mods, *open_sidecar_db(mods).value()).value(), 0u);
        EXPECT_EQ(logs.text(), "");
    }
    tree.write("mods/metadata/A.json", "{}");
    // Reading a single record triggers the import as well. The file's {} becomes a real row, just
    // one without a name.
    EXPECT_EQ(read_sidecar_at_path(sidecar_path_for(mods, "A").value(), "g")->name, std::nullopt);
    EXPECT_TRUE(raw_row(mods, "A"));
    EXPECT_FALSE(std::filesystem::exists(tree.path("mods/metadata")));
}

TEST(SidecarMigration, FailedInsertLeavesTableEmptyAndFilesInPlace)
{
    test::TempTree tree;
    auto const mods = tree.path("mods");
    tree.write("mods/metadata/A.json", "{}");
    tree.write("mods/metadata/B.json", "{}");
    auto db = open_sidecar_db(mods).value();
    // Refuses B inside the database, so the import fails partway whichever file it takes first.
    // The table must end up empty and both files must remain, or a later import could not start
    // over.
    db->exec("CREATE TRIGGER refuse_b BEFORE INSERT ON mod_sidecar WHEN NEW.key = 'B' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto migrated = migrate_sidecar_json_to_db(mods, *db);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), "refused");
    EXPECT_EQ(count_sidecars(*db).value(), 0);
    EXPECT_TRUE(std::filesystem::exists(tree.path("mods/metadata/A.json")));
    EXPECT_TRUE(std::filesystem::exists(tree.path("mods/metadata/B.json")));
}

TEST(SidecarRows, RetainsRowsWhoseModExists)
{
    test::TempTree tree;
    tree.write("mods/a.pak", "");
    tree.write("mods/b.pak.disabled", "");
    tree.write("mods/Folder/x.esp", "");
    tree.write("elsewhere/Linked/x.esp", "");
    // A link counts by what it leads to: one to a folder is a mod, a dangling one is not.
    std::filesystem::create_directory_symlink(tree.path("elsewhere/Linked"), tree.path("mods/Linked.disabled"));
    std::filesystem::create_symlink(tree.path("elsewhere/nothing"), tree.path("mods/dangling.pak"));
    // Plain numbers serve as values: the keys alone decide which rows stay, and a kept row keeps
    // its value.
    std::map<std::string, int> rows {
        {"a.pak", 1}, {"b.pak", 2}, {"gone.pak", 3}, {"Folder", 4}, {"Linked", 5}, {"dangling.pak", 6}};
    retain_existing_mod_rows(rows, tree.path("mods"));
    EXPECT_EQ(rows, (std::map<std::string, int> {{"a.pak", 1}, {"b.pak", 2}, {"Folder", 4}, {"Linked", 5}}));
}

}
}
