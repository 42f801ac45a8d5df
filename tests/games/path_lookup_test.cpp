#include <gtest/gtest.h>

#include "games/path_lookup.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

// Linux folders may hold names that Windows would see as one; the pick must
// not depend on the listing order of the file system.
TEST(PathLookup, ExactThenTheOneFoldedMatchThenByteOrder)
{
    test::TempTree tree;
    for (auto folder : {"game/data", "game/Data", "game/Textures", "game/Ünï"})
        fs::create_directories(tree.path(folder));
    test::LogCapture logs;
    EXPECT_EQ(join_case_insensitive(tree.path("game"), {"data", "x.esp"}), tree.path("game/data/x.esp"));
    EXPECT_EQ(join_case_insensitive(tree.path("game"), {"TEXTURES", "t.dds"}), tree.path("game/Textures/t.dds"));
    EXPECT_EQ(join_case_insensitive(tree.path("game"), {"üNÏ"}), tree.path("game/Ünï"));
    EXPECT_FALSE(logs.contains("korvel_lib::mod_manager", "ambiguous"));
    EXPECT_EQ(join_case_insensitive(tree.path("game"), {"DATA", "x.esp"}), tree.path("game/Data/x.esp"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "case-insensitive lookup ambiguous"));
    EXPECT_EQ(lookup_case_insensitive(tree.path("game"), {"DATA", "missing"}), std::nullopt);
    EXPECT_EQ(join_case_insensitive(tree.path("game"), {"New", "Sub"}), tree.path("game/New/Sub"));
}

// The shared join of one pass lists each folder once and answers as the
// join that looks at the disk per component.
TEST(PathLookup, TheSharedJoinAnswersAsTheOneThatLooksEachTime)
{
    test::TempTree tree;
    for (auto folder : {"game/data", "game/Data", "game/Textures/Sky", "game/Ünï", "other/DATA", "other/textures/sky"})
        fs::create_directories(tree.path(folder));
    // Texts of one folder one after another, then of a folder beside it, and
    // the same texts below another base.
    std::vector<std::vector<std::string>> const cases = {{"data", "x.esp"}, {"DATA", "x.esp"}, {"textures", "SKY", "a"},
        {"textures", "SKY", "b"}, {"textures", "New", "b"}, {"üNÏ"}, {"New", "Sub"}, {"Textures", "..", "data"},
        {".", "data"}, {}};
    CaseInsensitiveJoin shared;
    for (auto const& components : cases) {
        for (auto const* base : {"game", "other"}) {
            EXPECT_EQ(shared.join(tree.path(base), components), join_case_insensitive(tree.path(base), components))
                << base << " " << components.size();
        }
        EXPECT_EQ(shared.join_text(tree.path("game").string() + "/", components),
            join_case_insensitive(tree.path("game") / "", components).string());
    }
}

}
}
