// korvel's own data through a served korvel: the saves folder refused at the
// home folder, korvel's settings and key never imported, and what a killed
// import left settled by the next start.

#include <gtest/gtest.h>

#include "served.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::Served;

TEST(ServedOwnData, SavesFolderOwnFoldersAndLeftoversAsServed)
{
    korvel::test::TempTree tree;
    tree.write("home/Documents/thesis.txt", "years of work");
    tree.write("config/korvel/user.key", std::string(32, 'k'));
    auto const mods = tree.path("storage/mods/Temp Quest");
    {
        Served korvel(tree);
        ASSERT_TRUE(korvel.serving());
        auto [added, game] = korvel.call("add_user_game", {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}}}});
        ASSERT_EQ(added, 200) << game;
        auto [status, refused] = korvel.call(
            "update_user_game", {{"input", {{"gameId", "temp"}, {"savesDir", tree.path("home").string()}}}});
        EXPECT_EQ(status, 400);
        EXPECT_EQ(refused, "存档目录不能指向用户主目录：" + tree.path("home").string());

        auto const app_data = tree.path("config/com.velmar.mod/rezizer-edo-vezovav");
        for (auto const& source : {app_data / "desktop-shell.json", tree.path("config/korvel")}) {
            auto [code, answer] = korvel.call("import_mod", {{"gameId", "temp"}, {"sourcePath", source.string()}});
            EXPECT_EQ(code, 400) << source;
            EXPECT_EQ(answer, "不能从 korvel 自己的数据目录导入模组。") << source;
        }
    }
    EXPECT_EQ(tree.read("home/Documents/thesis.txt"), "years of work");

    // What a killed import leaves: an extraction folder and the empty folder of the mod.
    tree.write("storage/temp-archive-imports/extract-1-2-3/big.bin", std::string(1 << 16, 'w'));
    fs::create_directories(mods / "BigDownload");
    Served again(tree);
    ASSERT_TRUE(again.serving());
    EXPECT_FALSE(fs::exists(tree.path("storage/temp-archive-imports/extract-1-2-3")));
    EXPECT_FALSE(fs::exists(mods / "BigDownload"));
}

}
