/*
 * Checks, file kind by file kind, whether a UTF-8 byte order mark before the JSON is skipped or
 * makes the read fail. Each row is read with no mark, one mark and two marks, and the plain text
 * must succeed first, so that a later refusal can only come from the marks.
 */
#include <gtest/gtest.h>

#include "model/baseline_manifest.h"
#include "model/conflict_records.h"
#include "model/game_records.h"
#include "model/import_rules.h"
#include "model/install_mode_records.h"
#include "model/profile_records.h"

namespace korvel::model {
namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string marked(std::string_view text, int marks)
{
    std::string out;
    for (int i = 0; i < marks; ++i)
        out += kMark;
    return out + std::string(text);
}

TEST(ByteOrderMarks, EachFileFollowsItsOwnRule)
{
    struct Case {
        char const* file;
        // The readers return different result types, so each lambda reduces its own to success or
        // failure. The lambdas capture nothing, which is what lets them convert to this plain
        // function pointer.
        bool (*reads)(std::string const&);
        std::string_view text;
        bool marks_skipped;
    };
    constexpr std::string_view kManifest = R"({"version":1,"gameId":"g","installDir":"/g","createdUnix":0,"rules":[]})";
    for (auto const& row : {
             Case {"user_games.json", [](std::string const& t) { return read_user_games_file(t).has_value(); }, "{}", true},
             Case {"import-rules.json", [](std::string const& t) { return read_import_rules_file(t).has_value(); }, "{}", true},
             Case {"mod-install-modes.json", [](std::string const& t) { return read_mod_install_mode_file(t).has_value(); }, "{}", true},
             Case {"conflicts.json", [](std::string const& t) { return read_persisted_conflicts_file(t).has_value(); }, "{}", true},
             Case {"baseline.json", [](std::string const& t) { return read_pure_baseline_manifest(t).has_value(); }, kManifest, true},
             Case {"profile", [](std::string const& t) { return read_mod_order_file(t).has_value(); }, R"({"name":"p"})", false},
             Case {"Update.json", [](std::string const& t) { return read_sidecar_update_file(t).has_value(); }, "{}", false},
             Case {"legacy config", [](std::string const& t) { return read_legacy_game_config(t).has_value(); },
                 R"({"gameTitle":"a","displayName":"A"})", false},
         }) {
        EXPECT_TRUE(row.reads(marked(row.text, 0))) << row.file;
        EXPECT_EQ(row.reads(marked(row.text, 1)), row.marks_skipped) << row.file;
        // Two marks must behave like one: a reader that skipped just the first would fail here for
        // the rows that allow marks.
        EXPECT_EQ(row.reads(marked(row.text, 2)), row.marks_skipped) << row.file;
    }
}

}
}
