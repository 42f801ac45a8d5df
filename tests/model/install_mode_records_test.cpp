/*
 * Covers two small JSON files: a map from a mod key to its install mode, and the stored outcome of
 * an update check, which update_detection_summary condenses into counts. Inline texts go through
 * the readers, and the records or the exact error strings are compared. Both readers fill in
 * missing members but refuse a member of the wrong type, null included.
 */
#include <gtest/gtest.h>

#include "model/install_mode_records.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

TEST(ModInstallModeFile, WritesMembersSortedByKey)
{
    ModInstallModeFile file;
    // Added with b ahead of a.zip, so the golden text matches only if the order comes from the
    // keys and not from insertion.
    file.mods.emplace("Skyrim|b", "copy");
    file.mods.emplace("Skyrim|a.zip", "hard_link");
    EXPECT_EQ(write_mod_install_mode_file(file), test::read_golden("mod-install-modes.json"));
    EXPECT_EQ(write_mod_install_mode_file({}), "{\n  \"mods\": {}\n}");
}

TEST(ModInstallModeFile, ReadsMapsAndKeepsTheLastOfARepeatedKey)
{
    struct Case {
        std::string_view text;
        std::map<std::string, std::string> mods;
    };
    // Each row reads successfully. The array row gives the map as the record's first field. In the
    // last row the second value for g|a wins, and it keeps its spaces and capitals: the reader
    // neither trims nor checks mode names.
    for (auto const& row : {
             Case {"{}", {}},
             Case {R"({"mods":{}})", {}},
             Case {R"([{"g|a":"copy"}])", {{"g|a", "copy"}}},
             Case {R"({"mods":{"g|a":"copy","g|a":" Hard_Link "}})", {{"g|a", " Hard_Link "}}},
         }) {
        EXPECT_EQ(expect_read(read_mod_install_mode_file(row.text), row.text).mods, row.mods) << row.text;
    }
}

TEST(ModInstallModeFile, RefusesWrongShapes)
{
    // Missing mods gives an empty map, but mods set to null is an error. A second mods key is
    // refused too, although keys inside the map may repeat.
    expect_errors<ModInstallModeFile>(read_mod_install_mode_file, {
                                                                      {R"({"mods":null})", "invalid type: null, expected a map at line 1 column 12"},
                                                                      {R"({"mods":{"g|a":1}})", "invalid type: integer `1`, expected a string at line 1 column 16"},
                                                                      {R"({"mods":{},"mods":{}})", "duplicate field `mods` at line 1 column 17"},
                                                                      {"5", "invalid type: integer `5`, expected struct ModInstallModeFile at line 1 column 1"},
                                                                  });
}

TEST(SidecarUpdateFile, SummaryCountsTheResultsWhateverTheyHold)
{
    // The elements are an object, a string and null on purpose: they are counted but never
    // interpreted.
    std::string_view text = R"({"hasDetected":true,"checkedCount":3,"totalCount":5,"updateResults":[{"a":1},"x",null]})";
    UpdateDetectionSummary summary = update_detection_summary(expect_read(read_sidecar_update_file(text), text));
    // The first 3 is checkedCount and the 5 is totalCount, both taken from the text; the second 3
    // is the length of updateResults. With no completion time in the text the last member stays
    // empty.
    EXPECT_EQ(summary, (UpdateDetectionSummary {true, 3, 5, 3, std::nullopt}));

    EXPECT_EQ(update_detection_summary(expect_read(read_sidecar_update_file("{}"), "{}")), UpdateDetectionSummary {});

    // The unknown extra key is skipped, and the time passes through as plain text.
    std::string_view timed = R"({"detectionCompletedTime":"2026-12-15 04:00","extra":{}})";
    EXPECT_EQ(update_detection_summary(expect_read(read_sidecar_update_file(timed), timed)).detection_completed_time,
        "2026-12-15 04:00");
}

TEST(SidecarUpdateFile, RefusesWrongShapes)
{
    // Counts are unsigned 32-bit numbers, so -1 is a wrong value while "5" is a wrong type. A
    // UTF-8 byte order mark is not skipped: reading stops at column 1.
    expect_errors<SidecarUpdateFile>(read_sidecar_update_file, {
                                                                   {R"({"checkedCount":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
                                                                   {R"({"totalCount":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 17"},
                                                                   {R"({"hasDetected":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
                                                                   {R"({"updateResults":null})", "invalid type: null, expected a sequence at line 1 column 21"},
                                                                   {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                                                               });
}

}
}
