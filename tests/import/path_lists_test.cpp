#include <gtest/gtest.h>

#include "import/entry_rules.h"
#include "import/path_lists.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

TEST(PathLists, RulePathsParentsAndPlanItems)
{
    EXPECT_EQ(collect_rule_paths({{"Data", "Textures"}, {"a"}}), (std::vector<std::string> {"Data/Textures", "a"}));
    EXPECT_EQ(normalize_rule_paths({"./", " \\ ", "Data\\Meshes\\", "x"}),
        (std::vector<std::string> {"Data/Meshes", "x"}));
    std::set<std::string> parents;
    collect_parent_dirs({{"Data", "x.esp"}, {"Data", "Sub", "y.esp"}, {"z.esp"}}, "Data", parents);
    EXPECT_EQ(parents, (std::set<std::string> {"", "Data/Sub"}));

    std::vector<InstallPlanFile> files {{"/m/a", "a", "Cfg/a.ini"}, {"/m/b", "b", "/srv/keep/b"}};
    auto placed = collect_plan_items(files, "Over", "absolute", "/srv/Saves").value();
    EXPECT_EQ(placed[0].target_path, "/srv/Saves/Over/Cfg/a.ini");
    EXPECT_EQ(placed[0].source_path, "/m/a");
    EXPECT_EQ(placed[1].target_path, "/srv/keep/b");
    EXPECT_EQ(collect_plan_items(files, "Over", "absolute", "D:\\Saves", PathFlavour::Windows)
                  .value()[0]
                  .target_path,
        "D:\\Saves\\Over\\Cfg\\a.ini");
    EXPECT_EQ(collect_plan_paths({"Cfg", "x"}, "Over", "relative", std::nullopt).value(),
        (std::vector<std::string> {"Over/Cfg", "Over/x"}));
}

TEST(PathLists, ModUnitEntriesOfOneFolder)
{
    test::TempTree tree;
    for (auto folder : {".git", "metadata", "conflicts", "Metadata", "orders2", "misc", "Unit"})
        fs::create_directories(tree.path(folder));
    tree.write("a.pak", "");
    fs::create_symlink(tree.path("gone"), tree.path("dangling"));
    std::vector<fs::directory_entry> entries;
    for (auto const& entry : fs::directory_iterator(tree.root()))
        entries.push_back(entry);
    std::ranges::sort(entries);
    std::vector<std::string> names;
    for (auto const& path : is_mod_unit_entry(entries))
        names.push_back(path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string> {"Metadata", "Unit", "a.pak", "orders2"}));
}

}
}
