/*
 * Checks the baseline manifest in both directions: a record built in code must give the golden
 * file's exact bytes, and those bytes must read back to an equal record. Other tests cover the
 * naming of snapshot folders, which applies when a folder name is made but not when one is read,
 * and the exact error texts for broken input.
 */
#include <gtest/gtest.h>

#include "model/baseline_manifest.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

// The two rules cover both shapes: one with a snapshot folder, and one whose source did not exist
// and which therefore has none. The backslashes in the install path also make the writer escape
// something.
PureBaselineManifest golden_manifest()
{
    PureBaselineManifest manifest;
    manifest.game_id = "Cyberpunk 2077";
    manifest.install_dir = "D:\\Games\\Cyberpunk 2077";
    manifest.created_unix = 1765770000;
    manifest.rules = {
        PureBaselineManifestRule {"pure-baseline-1", "archive/pc/mod", "snapshot", true, baseline_snapshot_dir(1)},
        PureBaselineManifestRule {"r2", "r6/scripts", "empty", false, std::nullopt},
    };
    return manifest;
}

TEST(PureBaselineManifest, WritesTheGoldenManifestByteForByte)
{
    EXPECT_EQ(write_pure_baseline_manifest(golden_manifest()), test::read_golden("baseline.json"));
    std::string text = test::read_golden("baseline.json");
    EXPECT_EQ(expect_read(read_pure_baseline_manifest(text), text), golden_manifest());
}

TEST(PureBaselineManifest, SnapshotFoldersHaveAtLeastThreeDigits)
{
    EXPECT_EQ(baseline_snapshot_dir(1), "snapshots/001");
    EXPECT_EQ(baseline_snapshot_dir(42), "snapshots/042");
    // Three digits are a minimum width, not a limit: 1 is padded to 001, while 1000 keeps its four
    // digits.
    EXPECT_EQ(baseline_snapshot_dir(1000), "snapshots/1000");
}

TEST(PureBaselineManifest, ReadsWhateverSnapshotFolderItHolds)
{
    // The first rule's folder, snapshots/1, is not a name that baseline_snapshot_dir would make,
    // yet it is kept as read. Reading must not rebuild names from rule numbers, or it would point
    // at another folder.
    std::string_view text = R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0,"rules":[
        {"id":"a","relativePath":"x","mode":"snapshot","sourceExisted":true,"snapshotDir":"snapshots/1"},
        {"id":"b","relativePath":"y","mode":"empty","sourceExisted":false},
        {"id":"c","relativePath":"z","mode":"empty","sourceExisted":false,"snapshotDir":null}]})";
    PureBaselineManifest manifest = expect_read(read_pure_baseline_manifest(text), text);
    ASSERT_EQ(manifest.rules.size(), 3u);
    EXPECT_EQ(manifest.rules[0].snapshot_dir, "snapshots/1");
    EXPECT_FALSE(manifest.rules[1].snapshot_dir.has_value());
    EXPECT_FALSE(manifest.rules[2].snapshot_dir.has_value());
    // A key that was absent and one that was null both read as no value, and both are written back
    // as an explicit null.
    EXPECT_NE(write_pure_baseline_manifest(manifest).find("\"snapshotDir\": null"), std::string::npos);

    std::string_view no_rules = R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0,"rules":[]})";
    EXPECT_TRUE(expect_read(read_pure_baseline_manifest(no_rules), no_rules).rules.empty());
}

TEST(PureBaselineManifest, RefusesBrokenManifests)
{
    // The column is where the reader stood when it gave up. For a bad number that is its last
    // character: in {"version":-1} the value ends at column 13. For a missing field it is the
    // closing brace, since only there is it known that the key will not come. Records may also be
    // given as arrays in field order, and then a short one is reported by its length.
    expect_errors<PureBaselineManifest>(read_pure_baseline_manifest, {
                                                                         {"", "EOF while parsing a value at line 1 column 0"},
                                                                         {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
                                                                         {R"({"version":1,"createdUnix":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
                                                                         {R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0})", "missing field `rules` at line 1 column 60"},
                                                                         {R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0,"rules":[{"id":"a","relativePath":"x","sourceExisted":true}]})", "missing field `mode` at line 1 column 119"},
                                                                         {R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
                                                                         {R"([1,"g","/g",0])", "invalid length 4, expected struct PureBaselineManifest with 5 elements at line 1 column 14"},
                                                                         {R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0,"rules":[["a","x","snapshot",true]]})", "invalid length 4, expected struct PureBaselineManifestRule with 5 elements at line 1 column 94"},
                                                                     });
}

}
}
