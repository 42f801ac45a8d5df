#include <gtest/gtest.h>

#include "library/mod_analysis.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

TEST(ModAnalysis, ModAnalysisEntryOfAFolderAndOfAFileMod)
{
    test::TempTree tree;
    tree.write("mods/Pack.disabled/b.pak", "");
    tree.write("mods/Pack.disabled/A/x.txt", "");
    tree.write("mods/single.pak", "");

    model::ModListEntry folder;
    folder.file_name = "Pack.disabled";
    folder.path = tree.path("mods/Pack.disabled").string();
    folder.kind = model::ModKind::Directory;
    auto analysed = build_mod_analysis_entry(folder);
    ASSERT_TRUE(analysed.has_value()) << analysed.error();
    EXPECT_EQ(*analysed, (model::ModAnalysisEntry {"Pack.disabled", false, model::ModKind::Directory, 2, {"A/x.txt", "b.pak"}}));

    model::ModListEntry file;
    file.file_name = "single.pak";
    file.path = tree.path("mods/single.pak").string();
    file.enabled = true;
    EXPECT_EQ(build_mod_analysis_entry(file).value(),
        (model::ModAnalysisEntry {"single.pak", true, model::ModKind::File, 1, {"single.pak"}}));

    // A mod that vanished since it was listed analyses as its own name.
    file.path = tree.path("mods/gone.pak").string();
    EXPECT_EQ(build_mod_analysis_entry(file).value().relative_files, std::vector<std::string> {"single.pak"});
}

}
}
