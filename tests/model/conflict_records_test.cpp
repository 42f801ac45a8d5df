/*
 * Checks conflicts in two forms: the persisted file, which is converted to and from ModConflict
 * around each write and read, and the compact JSON used for answers. The golden file fixes the
 * persisted text, and further cases show which older or partial input is still read and which is
 * refused.
 */
#include <gtest/gtest.h>

#include "model/codecs.h"
#include "model/conflict_records.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

TEST(PersistedConflictsFile, WritesTheGoldenFileFromConflicts)
{
    std::vector<ModConflict> conflicts = {
        ModConflict {"data/ui.pak", {"a.zip", "b"}, {"b"}},
        ModConflict {std::nullopt, {}, {}},
    };
    EXPECT_EQ(write_persisted_conflicts_file(persisted_conflicts_from(conflicts)), test::read_golden("conflicts.json"));
    std::string text = test::read_golden("conflicts.json");
    EXPECT_EQ(conflicts_from_persisted(expect_read(read_persisted_conflicts_file(text), text)), conflicts);
}

TEST(PersistedConflictsFile, NoConflictsIsThreeLines)
{
    EXPECT_EQ(write_persisted_conflicts_file({}), "{\n  \"conflicts\": []\n}");
    EXPECT_EQ(json::write_compact<std::vector<ModConflict>>({}), "[]");
}

TEST(PersistedConflictsFile, ReadsOldAndPartialRecords)
{
    std::string_view one_empty = R"({"conflicts":[{}]})";
    auto conflicts = conflicts_from_persisted(expect_read(read_persisted_conflicts_file(one_empty), one_empty));
    // An empty record is accepted, and the unset path leaves its key out instead of writing null,
    // while the empty lists are still written.
    EXPECT_EQ(json::write_compact<std::vector<ModConflict>>(conflicts), R"([{"owners":[],"enabledOwners":[]}])");

    // Only relativePath, owners and enabledOwners survive the conversion. The path, file, n and
    // note keys are skipped whatever type they hold.
    std::string_view old = R"({"note":12,"conflicts":[{"relativePath":"a/b","path":"C:\\a\\b","file":"b","owners":["x"],"enabledOwners":[],"n":1}]})";
    auto read = conflicts_from_persisted(expect_read(read_persisted_conflicts_file(old), old));
    EXPECT_EQ(json::write_compact<std::vector<ModConflict>>(read), R"([{"relativePath":"a/b","owners":["x"],"enabledOwners":[]}])");

    EXPECT_TRUE(expect_read(read_persisted_conflicts_file("{}"), "{}").conflicts.empty());
    // In array form the outer brackets are the file and the inner ones its conflicts list.
    EXPECT_TRUE(expect_read(read_persisted_conflicts_file("[[]]"), "[[]]").conflicts.empty());
}

TEST(PersistedConflictsFile, RefusesBrokenFiles)
{
    // A list may be absent but not null. A repeated key is refused as soon as its name has been
    // read: the second conflicts key ends at column 27, before its value is looked at.
    expect_errors<PersistedConflictsFile>(read_persisted_conflicts_file, {
                                                                             {R"({"conflicts":[{"owners":null}]})", "invalid type: null, expected a sequence at line 1 column 28"},
                                                                             {R"({"conflicts":[],"conflicts":[]})", "duplicate field `conflicts` at line 1 column 27"},
                                                                             {R"({"conflicts":[{"owners":[1]}]})", "invalid type: integer `1`, expected a string at line 1 column 26"},
                                                                             {R"({"conflicts":[{"owners":[],"owners":[]}]})", "duplicate field `owners` at line 1 column 35"},
                                                                             {R"("x")", "invalid type: string \"x\", expected struct PersistedConflictsFile at line 1 column 3"},
                                                                         });
}

TEST(GameModsAnalysis, WritesCompactWithEveryKey)
{
    GameModsAnalysis analysis {"g", std::nullopt, {"a", "b"},
        {ModAnalysisEntry {"a", true, ModKind::Directory, 2, {"x/1", "x/2"}}},
        {ModConflict {"x/1", {"a", "b"}, {"a"}}}};
    // Unlike a conflict's relativePath, an unset modsDir keeps its key and is written as null.
    EXPECT_EQ(json::write_compact<GameModsAnalysis>(analysis),
        R"({"gameId":"g","modsDir":null,"loadOrder":["a","b"],)"
        R"("entries":[{"fileName":"a","enabled":true,"kind":"directory","fileCount":2,"relativeFiles":["x/1","x/2"]}],)"
        R"("conflicts":[{"relativePath":"x/1","owners":["a","b"],"enabledOwners":["a"]}]})");
}

}
}
