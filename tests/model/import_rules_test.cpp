/*
 * Checks how import rules are turned into JSON text and back. The record built by
 * golden_rules_file is compared with a stored golden file in both directions, and shorter inline
 * texts cover defaults, array forms and repeated keys. Two readers are exercised:
 * read_import_rules_file takes the raw text of a whole file, while read_import_install_rules_value
 * takes the already parsed rules of one game. Both report failures as exact strings, so a change
 * of wording, or of column in the text reader, fails a test here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/codecs.h"
#include "model/import_rules.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

// The compact text of a default-constructed ImportInstallRules. It is compared as a whole string,
// so key order counts: six rule members first, then the five flags. An absent paradox is written
// as null rather than left out, and empty lists are written as [].
constexpr std::string_view kDefaultRulesJson = R"({"extensionRules":[],"folderRules":[],"singleModArchiveRules":[],"pureBaselineRules":[],)"
                                               R"("paradox":null,"pakSequenceRules":[],"extensionRulesUserSet":false,"folderRulesUserSet":false,)"
                                               R"("singleModArchiveRulesUserSet":false,"pureBaselineRulesUserSet":false,"pakSequenceUserSet":false})";

// Has to stay in step with import-rules.json, since one test writes this record and another reads
// that file back into it. The values include non-ASCII text, a backslash that JSON must escape,
// and both relative and absolute targets.
ImportRulesFile golden_rules_file()
{
    ImportInstallRules eu4;
    eu4.extension_rules = {ImportExtensionRule {"ext-1", "pak", "Data\\Paks", "relative"}};
    eu4.folder_rules = {ImportFolderRule {"folder-1", "地图", "/opt/eu4/map", "absolute"}};
    eu4.single_mod_archive_rules = {ImportSingleModArchiveRule {"single-mod-a.zip", "a.zip"}};
    eu4.pure_baseline_rules = {PureBaselineRule {"pb-1", "mod", "snapshot"}, PureBaselineRule {"pb-2", "cache", "empty"}};
    eu4.paradox = ParadoxRule {true, "eu4", true};
    eu4.pak_sequence_rules = {PakSequenceRule {"pak-seq-1", "*.pak", "Paks", "z_{n}_P.pak"}};
    // Three of the five flags are set. The folder and pure baseline flags stay false although
    // their lists are filled, which shows that a flag is stored on its own and not derived from
    // its list.
    eu4.extension_rules_user_set = true;
    eu4.single_mod_archive_rules_user_set = true;
    eu4.pak_sequence_user_set = true;
    // The opposite case: a flag is set while its list stays empty, so the pair has to survive a
    // round trip without any rules.
    ImportInstallRules alpha;
    alpha.folder_rules_user_set = true;
    ImportRulesFile file;
    // Inserted before EU4 although uppercase E (0x45) precedes lowercase a (0x61) in byte order.
    file.games.emplace("alpha", alpha);
    file.games.emplace("EU4", eu4);
    return file;
}

TEST(ImportRulesFile, WritesTheGoldenFileByteForByteWithGamesSorted)
{
    // read_golden opens the file in binary mode, so line ends count as well: a golden file
    // converted to CRLF would no longer match the writer's plain newlines.
    EXPECT_EQ(write_import_rules_file(golden_rules_file()), test::read_golden("import-rules.json"));
}

TEST(ImportRulesFile, GoldenFileReadsBackToTheSameRecord)
{
    std::string text = test::read_golden("import-rules.json");
    // If the read fails, expect_read records the error and returns a default record, so this
    // comparison then fails too instead of stopping the test.
    EXPECT_EQ(expect_read(read_import_rules_file(text), text), golden_rules_file());
}

TEST(ImportRulesFile, EmptyFileRecordIsAnEmptyMap)
{
    // The file form is indented by two spaces, keeps an empty map on one line and has no newline
    // at the end.
    EXPECT_EQ(write_import_rules_file({}), "{\n  \"games\": {}\n}");
    // A missing games key means no games. The next line reads an empty array the same way, because
    // a record may also be given as an array of its fields in order.
    EXPECT_TRUE(expect_read(read_import_rules_file("{}"), "{}").games.empty());
    EXPECT_TRUE(expect_read(read_import_rules_file("[]"), "[]").games.empty());
}

// The later entry replaces the earlier one whole; the two are not merged. The first g sets only
// the folder flag and the second only the pak sequence flag, so a merge would leave both true.
// Only map keys such as game ids may repeat: a repeated field name of a record is refused, as
// RefusesBadFiles shows.
TEST(ImportRulesFile, RepeatedGameIdKeepsTheLaterEntry)
{
    std::string_view text = R"({"games":{"g":{"folderRulesUserSet":true},"g":{"pakSequenceUserSet":true}}})";
    ImportRulesFile file = expect_read(read_import_rules_file(text), text);
    ASSERT_EQ(file.games.size(), 1u);
    EXPECT_FALSE(file.games.at("g").folder_rules_user_set);
    EXPECT_TRUE(file.games.at("g").pak_sequence_user_set);
}

TEST(ImportInstallRules, DefaultsAndTheFormsOfEachElement)
{
    // An empty object is not the same as null: it gives a paradox rule that is present and holds
    // default values, and it is written back with all three of its keys.
    std::string_view empty_paradox = R"({"games":{"g":{"paradox":{}}}})";
    ImportInstallRules rules = expect_read(read_import_rules_file(empty_paradox), empty_paradox).games.at("g");
    ASSERT_TRUE(rules.paradox.has_value());
    EXPECT_EQ(*rules.paradox, ParadoxRule {});
    EXPECT_NE(json::write_compact<ImportInstallRules>(rules).find(R"("paradox":{"enabled":false,"gameKey":"","userSet":false})"),
        std::string::npos);

    EXPECT_EQ(json::write_compact<ImportInstallRules>({}), kDefaultRulesJson);

    // One text gathers the accepted spellings: null for an absent paradox, unknown keys that are
    // skipped, and elements given either as objects or as arrays of values in field order.
    // Trailing fields that have a default may be left out in both forms, so ["e2","dll","bin"]
    // gets "relative" as its fourth value.
    std::string_view text = R"({"games":{"g":{
        "paradox":null,
        "pakSequenceRulesUserSet":true,
        "extensionRules":[{"id":"e","extension":"pak","targetDir":"Paks","note":"ignored"},["e2","dll","bin"]],
        "folderRules":[{"id":"f","folderName":"data","targetDir":"Data"}],
        "pureBaselineRules":[{"id":"b","relativePath":"mods"},["b2","cache"]],
        "pakSequenceRules":[{},["only-id"]],
        "singleModArchiveRules":[["s","*.zip"]]
    }}})";
    ImportInstallRules read = expect_read(read_import_rules_file(text), text).games.at("g");
    EXPECT_FALSE(read.paradox.has_value());
    // The text sets pakSequenceRulesUserSet, but the key that is read is pakSequenceUserSet,
    // without "Rules". The longer name counts as unknown, so the flag keeps its default of false.
    EXPECT_FALSE(read.pak_sequence_user_set);
    EXPECT_EQ(read.extension_rules,
        (std::vector<ImportExtensionRule> {{"e", "pak", "Paks", "relative"}, {"e2", "dll", "bin", "relative"}}));
    EXPECT_EQ(read.folder_rules, (std::vector<ImportFolderRule> {{"f", "data", "Data", "relative"}}));
    // The third field falls back to "snapshot" for the object and for the two-element array alike.
    EXPECT_EQ(read.pure_baseline_rules,
        (std::vector<PureBaselineRule> {{"b", "mods", "snapshot"}, {"b2", "cache", "snapshot"}}));
    // Pak sequence rules have no required field: {} gives four empty strings, and ["only-id"]
    // fills just the first.
    EXPECT_EQ(read.pak_sequence_rules, (std::vector<PakSequenceRule> {{}, {"only-id", "", "", ""}}));
    EXPECT_EQ(read.single_mod_archive_rules, (std::vector<ImportSingleModArchiveRule> {{"s", "*.zip"}}));

    // The array form works for the nested paradox rule as well: [true] sets the first field and
    // leaves the other two at their defaults.
    std::string_view paradox_array = R"({"games":{"g":{"paradox":[true]}}})";
    EXPECT_EQ(expect_read(read_import_rules_file(paradox_array), paradox_array).games.at("g").paradox,
        (ParadoxRule {true, "", false}));
}

// Compact text can stand in for a comparison of rules: a clone gives identical text, and changing
// a single field gives different text.
TEST(ImportInstallRules, EqualRulesGiveEqualCompactTextThatReadsBack)
{
    ImportInstallRules rules = golden_rules_file().games.at("EU4");
    std::string text = json::write_compact<ImportInstallRules>(rules);
    EXPECT_EQ(text, json::write_compact<ImportInstallRules>(clone_import_install_rules(rules)));
    // None of the golden values contains a space, so a space found here could only come from
    // layout. A golden value with a space in it would break this check.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // nlohmann::json keeps object keys in alphabetical order by default, so the value reader meets
    // them in another order than the writer produced and must not depend on it.
    auto value = nlohmann::json::parse(text);
    EXPECT_EQ(expect_read(read_import_install_rules_value(value), text), rules);
    rules.pak_sequence_rules[0].name_template = "x_{n}.pak";
    EXPECT_NE(json::write_compact<ImportInstallRules>(rules), text);
}

// Each row pins the message and the position where reading stopped. For a repeated field that is
// the closing quote of the second key: in {"games":{},"games":{}} it is column 19. For a missing
// field it is the closing brace of the object, column 50 in the `pattern` row.
TEST(ImportRulesFile, RefusesBadFiles)
{
    // In the length errors the first number is the position of the first required element that is
    // missing, while the expected count includes optional fields: ["a","b"] as an extension rule
    // gives 2 against 4, though three elements would be enough. Key names are case-sensitive, so
    // TargetDir does not supply targetDir. Null is refused for lists, flags and strings, although
    // leaving out a list or flag is fine.
    expect_errors<ImportRulesFile>(read_import_rules_file, {
                                                               {"", "EOF while parsing a value at line 1 column 0"},
                                                               {"null", "invalid type: null, expected struct ImportRulesFile at line 1 column 4"},
                                                               {R"({"games":null})", "invalid type: null, expected a map at line 1 column 13"},
                                                               {R"({"games":{},"games":{}})", "duplicate field `games` at line 1 column 19"},
                                                               {R"({"games":{"g":{"paradox":null,"paradox":null}}})", "duplicate field `paradox` at line 1 column 39"},
                                                               {R"({"games":{"g":{"extensionRules":null}}})", "invalid type: null, expected a sequence at line 1 column 36"},
                                                               {R"({"games":{"g":{"folderRulesUserSet":null}}})", "invalid type: null, expected a boolean at line 1 column 40"},
                                                               {R"({"games":{"g":{"singleModArchiveRules":[{"id":"s"}]}}})", "missing field `pattern` at line 1 column 50"},
                                                               {R"({"games":{"g":{"singleModArchiveRules":[["s"]]}}})", "invalid length 1, expected struct ImportSingleModArchiveRule with 2 elements at line 1 column 45"},
                                                               {R"({"games":{"g":{"extensionRules":[["a","b"]]}}})", "invalid length 2, expected struct ImportExtensionRule with 4 elements at line 1 column 42"},
                                                               {R"({"games":{"g":{"pureBaselineRules":[["a"]]}}})", "invalid length 1, expected struct PureBaselineRule with 3 elements at line 1 column 41"},
                                                               {R"({"games":{"g":{"folderRules":[{"id":"f","folderName":"x","TargetDir":"y"}]}}})", "missing field `targetDir` at line 1 column 73"},
                                                               {R"({"games":{"g":{"folderRules":[{"id":null}]}}})", "invalid type: null, expected a string at line 1 column 40"},
                                                               {R"({"games":{"g":{"folderRules":[{"folderName":"x","targetDir":"y"}]}}})", "missing field `id` at line 1 column 64"},
                                                               {R"({"games":{"g":{"extensionRules":[{"id":"e","extension":"x","targetDir":"a","targetDir":"b"}]}}})", "duplicate field `targetDir` at line 1 column 86"},
                                                               {R"({"games":{"g":{"pakSequenceRules":[["a","b","c","d","e"]]}}})", "trailing characters at line 1 column 53"},
                                                           });
}

// A parsed value no longer knows its place in a text, so these messages carry no line or column.
TEST(ImportInstallRules, CommandValueErrorsHaveNoPosition)
{
    struct Case {
        std::string_view value;
        std::string_view error;
    };
    // The rules have eleven fields, so the first row's array of twelve is one too long. Excess
    // elements are worded differently here: five values for a four-field pak sequence rule give
    // "invalid length 5", where the text reader says "trailing characters".
    for (auto const& row : {
             Case {R"([[],[],[],[],null,[],false,false,false,false,false,false])",
                 "invalid length 12, expected fewer elements in array"},
             Case {R"("rules")", "invalid type: string \"rules\", expected struct ImportInstallRules"},
             Case {R"(7)", "invalid type: integer `7`, expected struct ImportInstallRules"},
             Case {R"({"extensionRules":null})", "invalid type: null, expected a sequence"},
             Case {R"({"folderRules":[3]})", "invalid type: integer `3`, expected struct ImportFolderRule"},
             Case {R"({"singleModArchiveRules":[{"id":"a"}]})", "missing field `pattern`"},
             Case {R"({"pakSequenceRules":[["a","b","c","d","e"]]})", "invalid length 5, expected fewer elements in array"},
         }) {
        auto rules = read_import_install_rules_value(nlohmann::json::parse(row.value));
        // Asserted rather than expected because the next line reads error(), which needs a failed
        // result. The first row that reads without error therefore ends the test, and later rows
        // are not tried.
        ASSERT_FALSE(rules.has_value()) << row.value;
        EXPECT_EQ(rules.error(), row.error) << row.value;
    }

    // Paradox is the fifth field in array order, after four rule lists. The array stops there, so
    // the pak sequence rules and all flags fall back to their defaults.
    auto array_form = read_import_install_rules_value(nlohmann::json::parse(R"([[],[],[],[],{"enabled":true}])"));
    ASSERT_TRUE(array_form.has_value()) << array_form.error();
    EXPECT_EQ(array_form->paradox, (ParadoxRule {true, "", false}));
}

}
}
