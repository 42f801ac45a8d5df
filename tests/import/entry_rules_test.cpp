/*
 * Checks how single directory entries are classed during import: as a possible mod unit, as
 * visible, and as a payload file. A table creates each entry in a temporary tree before asking
 * about it, and the later checks reuse those entries, so they need the loop to have run first.
 */
#include <gtest/gtest.h>

#include "import/entry_rules.h"
#include "import/file_classes.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

TEST(EntryRules, ModUnitCandidatesAndVisibleEntries)
{
    test::TempTree tree;
    struct Case {
        std::string_view relative;
        bool folder;
        bool candidate;
    };
    Case const cases[] = {
        {"ScreenShots", true, false},
        {"Plugins", true, false},
        {"docs", true, false},
        {"CoolMod", true, true},
        {"big.PAK", false, true},
        {"mod.zip", false, true},
        {"x.dll", false, true},
        {"readme.txt", false, false},
        {"cover.png", false, false},
        {"noext", false, false},
        {"data.bin", false, false},
    };
    // The entry must exist with the right kind before the question, since the candidate check
    // takes only a path.
    for (auto const& c : cases) {
        if (c.folder)
            fs::create_directories(tree.path(c.relative));
        else
            tree.write(c.relative, "x");
        EXPECT_EQ(is_mod_unit_candidate(tree.path(c.relative)), c.candidate) << c.relative;
    }
    EXPECT_FALSE(is_mod_unit_candidate(tree.path("missing")));

    // A leading dot is enough to hide an entry, here an empty file.
    tree.write(".hidden", "");
    EXPECT_FALSE(is_visible_entry(fs::directory_entry(tree.path(".hidden"))));
    EXPECT_TRUE(is_visible_entry(fs::directory_entry(tree.path("x.dll"))));
    EXPECT_TRUE(is_payload_file_entry(fs::directory_entry(tree.path("x.dll"))));
    EXPECT_FALSE(is_payload_file_entry(fs::directory_entry(tree.path("readme.txt"))));
    EXPECT_FALSE(is_payload_file_entry(fs::directory_entry(tree.path("CoolMod"))));
}

}
}
