// A mod's install target through a served korvel: a relative target and an
// absolute one inside the game are where the enabled files go, and one outside
// the game and its saves folder is refused.

#include <gtest/gtest.h>

#include "served.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::Served;

// The steps build on one another: the target is set while the mod is off, the mod is enabled
// there, moved to a second target, and then offered one that is refused.
TEST(ServedTargets, AModGoesWhereItsTargetSays)
{
    korvel::test::TempTree tree;
    tree.write("game/run.sh", "#!/bin/sh\n");
    // run.sh is named as the game's executableHint below, so it gets the execute bit.
    fs::permissions(tree.path("game/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
    tree.write("src/Boots/boots.txt", "boots");
    tree.write("src/Boots/Deep/laces.txt", "laces");
    fs::create_directories(tree.path("saves"));
    // Has to exist, since fs::is_empty throws for a missing path.
    fs::create_directories(tree.path("elsewhere"));
    Served korvel(tree);
    ASSERT_TRUE(korvel.serving());
    auto [added, game] = korvel.call("add_user_game",
        {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}, {"installDir", tree.path("game").string()}, {"executableHint", "run.sh"}, {"savesDir", tree.path("saves").string()}}}});
    ASSERT_EQ(added, 200) << game;
    auto [imported, mod] = korvel.call("import_mod", {{"gameId", "temp"}, {"sourcePath", tree.path("src/Boots").string()}});
    ASSERT_EQ(imported, 200) << mod;

    // Changes the target of the one imported mod, which is addressed by the name of its source
    // folder, Boots.
    auto target = [&](std::string const& type, std::string const& dir) {
        return korvel.call("update_mod_info",
            {{"input", {{"gameId", "temp"}, {"fileName", "Boots"}, {"installPathType", type}, {"installTargetDir", dir}}}});
    };
    // This folder does not exist yet; enabling the mod has to create it.
    auto const absolute = tree.path("game/Sub/Abs");
    auto [set, answer] = target("absolute", absolute.string());
    ASSERT_EQ(set, 200) << answer;
    auto [enabled, message] = korvel.call(
        "batch_update_mods", {{"gameId", "temp"}, {"fileNames", {"Boots"}}, {"action", "enable"}});
    ASSERT_EQ(enabled, 200) << message;
    EXPECT_EQ(message["message"], "已批量启用 1 个模组。");
    EXPECT_EQ(tree.read("game/Sub/Abs/boots.txt"), "boots");
    // The mod's own subfolders are kept below the target.
    EXPECT_EQ(tree.read("game/Sub/Abs/Deep/laces.txt"), "laces");
    // The target replaces the game's root as the destination and does not add to it.
    EXPECT_FALSE(fs::exists(tree.path("game/boots.txt")));

    // The enabled mod is redeployed at its new, relative, target.
    std::tie(set, answer) = target("relative", "Sub/Rel");
    ASSERT_EQ(set, 200) << answer;
    EXPECT_EQ(tree.read("game/Sub/Rel/boots.txt"), "boots");
    EXPECT_EQ(tree.read("game/Sub/Rel/Deep/laces.txt"), "laces");
    // Moving the target must also take away the files at the old one, or the mod would be deployed
    // twice.
    EXPECT_FALSE(fs::exists(absolute / "boots.txt"));
    EXPECT_FALSE(fs::exists(tree.path("game/boots.txt")));

    // The folder exists and the path is absolute, so what is left to refuse is its place outside
    // both game and saves.
    std::tie(set, answer) = target("absolute", tree.path("elsewhere").string());
    EXPECT_EQ(set, 400);
    EXPECT_EQ(answer, "安装目标必须位于游戏目录或存档目录里：" + tree.path("elsewhere").string());
    EXPECT_TRUE(fs::is_empty(tree.path("elsewhere")));
    // A refused change leaves the enabled files where they were.
    EXPECT_EQ(tree.read("game/Sub/Rel/boots.txt"), "boots");
}

}
