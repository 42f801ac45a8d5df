#include <gtest/gtest.h>

#include "import/naming.h"
#include "import/split_decision.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

TEST(UniqueFileName, CountsPastWhatExists)
{
    test::TempTree tree;
    tree.write("mods/Mod.pak", "");
    tree.write("mods/Mod (2).pak", "");
    tree.write("mods/readme", "");
    fs::create_directories(tree.path("mods/Textures"));
    fs::create_directories(tree.path("mods/HD.Pack"));
    auto in = [&](std::string_view name) { return unique_file_name(tree.path("mods"), name, 1700000000).filename(); };
    EXPECT_EQ(in("New.pak"), "New.pak");
    EXPECT_EQ(in("Mod.pak"), "Mod (3).pak");
    EXPECT_EQ(in("Textures"), "Textures (2)");
    EXPECT_EQ(in("readme"), "readme (2)");
    EXPECT_EQ(in("HD.Pack"), "HD (2).Pack");

    tree.write("full/x", "");
    for (int n = 2; n <= 999; ++n)
        tree.write("full/x (" + std::to_string(n) + ")", "");
    EXPECT_EQ(unique_file_name(tree.path("full"), "x", 1700000000).filename(), "x-1700000000");
    tree.write("full/x-1700000000", "");
    // The stamped name goes on counting too: nothing is ever overwritten.
    EXPECT_EQ(unique_file_name(tree.path("full"), "x", 1700000000).filename(), "x-1700000000 (2)");
}

TEST(UniqueFileName, TakesNoKeyThatAnotherModOrAHeldRecordHas)
{
    test::TempTree tree;
    tree.write("mods/Mod", "");
    tree.write("mods/Off.disabled", "");
    auto in = [&](std::string_view name, HeldModKey const& held = {}) {
        return unique_file_name(tree.path("mods"), name, 1700000000, held).filename();
    };
    // Either form of a present mod's key is taken: the two would share one record.
    EXPECT_EQ(in("Mod.disabled"), "Mod (2).disabled");
    EXPECT_EQ(in("Off"), "Off (2)");
    EXPECT_EQ(in("Off.disabled"), "Off (2).disabled");
    auto held = [](std::string const& key) { return key == "Gone" || key == "Gone (2)"; };
    EXPECT_EQ(in("Gone", held), "Gone (3)");
    EXPECT_EQ(in("Gone.disabled", held), "Gone (3).disabled");
    EXPECT_EQ(in("Free", held), "Free");
}

TEST(UnwrapAndList, Cases)
{
    test::TempTree tree;
    tree.write("a/.git/config", "");
    tree.write("a/readme.txt", "");
    tree.write("a/Mod/x.pak", "");
    EXPECT_EQ(*unwrap_single_dir_chain(tree.path("a")), tree.path("a/Mod"));
    std::string deep = "deep";
    for (int i = 0; i < 10; ++i)
        deep += "/d" + std::to_string(i);
    tree.write(deep + "/f.pak", "");
    EXPECT_EQ(*unwrap_single_dir_chain(tree.path("deep")), tree.path("deep/d0/d1/d2/d3/d4/d5/d6/d7"));
    tree.write("stay/sub/a.txt", "");
    tree.write("stay/b.pak", "");
    EXPECT_EQ(*unwrap_single_dir_chain(tree.path("stay")), tree.path("stay"));
    fs::create_directories(tree.path("empty"));
    EXPECT_EQ(*unwrap_single_dir_chain(tree.path("empty")), tree.path("empty"));
    EXPECT_FALSE(unwrap_single_dir_chain(tree.path("missing")).has_value());

    for (auto name : {".hidden", "misc", "Orders", "b", "A"})
        fs::create_directories(tree.path(std::string("list/") + name));
    auto listed = *list_child_entries(tree.path("list"));
    std::vector<std::string> names;
    for (auto const& entry : listed)
        names.push_back(entry.filename().string());
    EXPECT_EQ(names, (std::vector<std::string> {"A", "Orders", "b"}));
}

TEST(ArchiveModName, Cases)
{
    struct Case {
        char const* file;
        char const* name;
    } const cases[] = {
        {"qv123_Cool Mod V2.5 (3).zip", "Cool Mod"},
        {"QV123.zip", "QV123"},
        {"qvx.zip", "qvx"},
        {"Mod (copy).zip", "Mod (copy)"},
        {"Mod ().zip", "Mod ()"},
        {"Mod_v.zip", "Mod_v"},
        {"Mod-V2.0.zip", "Mod"},
        {"pack.tar.gz", "pack.tar"},
        {"---.zip", "---"},
    };
    for (auto const& c : cases) {
        auto name = archive_mod_name(std::string("/d/") + c.file);
        ASSERT_TRUE(name.has_value()) << c.file << ": " << name.error();
        EXPECT_EQ(*name, c.name) << c.file;
    }
    EXPECT_EQ(archive_mod_name("/d/").error(), "无法识别压缩包名称。");
    EXPECT_FALSE(archive_mod_name("/d/a:b.zip").has_value());
}

TEST(MissingParentDirs, Cases)
{
    test::TempTree tree;
    fs::create_directories(tree.path("root/a"));
    auto root = tree.path("root");
    EXPECT_EQ(missing_parent_dirs(root, root), std::vector<fs::path> {});
    EXPECT_EQ(missing_parent_dirs(tree.path("other/x"), root), std::vector<fs::path> {});
    EXPECT_EQ(missing_parent_dirs(root / "a/b/c", root), (std::vector<fs::path> {root / "a/b", root / "a/b/c"}));
    EXPECT_EQ(legacy_source_tag(), "qv_legacy");
}

TEST(DecideImportSplit, Cases)
{
    test::TempTree tree;
    tree.write("Pack/Inner/ModA/manifest.json", "{}");
    tree.write("Pack/Inner/ModB/manifest.json", "{}");
    tree.write("0001 - Collection/ModA/mod.json", "{}");
    tree.write("0001 - Collection/ModB/mod.json", "{}");
    tree.write("anchor/BepInEx/core.dll", "");
    tree.write("anchor/ModA/a.dll", "");
    tree.write("anchor/ModB/b.dll", "");
    tree.write("one/readme.txt", "");
    tree.write("one/mod.zip", "");
    tree.write("paks/PakSet/a.pak", "");
    tree.write("paks/PakSet/b.pak", "");
    tree.write("paks/PakSet/c.pak", "");
    tree.write("paks/x.zip", "");
    tree.write("wrapped/Zips/a.zip", "");
    tree.write("wrapped/Zips/b.zip", "");
    tree.write("wrapped/Zips/c.zip", "");
    tree.write("wrapped/other.zip", "");
    tree.write("two/First/a.esp", "");
    tree.write("two/Second/b.esp", "");
    tree.write("loose/a.txt", "");
    tree.write("loose/b.png", "");
    tree.write("loose/c.dll", "");
    auto archive = tree.write("mod.zip", "PK");
    struct Case {
        char const* path;
        ImportSplitDecision expected;
    } const cases[] = {
        {"mod.zip", {std::nullopt, 0, "single", "not_directory"}},
        {"Pack", {"Pack", 2, "split", "distinct_mod_units"}},
        {"0001 - Collection", {"Collection", 2, "split", "distinct_mod_units"}},
        {"anchor", {"anchor", 2, "single", "install_anchor_layout"}},
        {"one", {"one", 0, "single", "single_candidate"}},
        {"paks", {"paks", 2, "ambiguous", "multiple_units_without_clear_group_shape"}},
        {"wrapped", {"wrapped", 4, "split", "distinct_mod_units"}},
        {"two", {"two", 2, "split", "distinct_mod_units"}},
        {"loose", {"loose", 0, "single", "single_candidate"}},
    };
    for (auto const& c : cases) {
        auto decision = decide_import_split(tree.path(c.path));
        ASSERT_TRUE(decision.has_value()) << c.path;
        EXPECT_EQ(*decision, c.expected) << c.path << ": " << decision->decision << " " << decision->reason << " " << decision->unit_count;
    }
}

}
}
