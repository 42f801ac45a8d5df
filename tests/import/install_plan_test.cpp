/*
 * Checks the plan that maps each file of a mod to its place in the game: which files are left out,
 * where the rest go, and which target folders are needed. The tests lay out mods and a game folder
 * in a temporary tree, set rules, game paths or stored metadata on the fixture, and then build a
 * plan. A plan is built from the state at that moment, so many tests change one input and plan
 * again. The checks on order matter too, since files and folders are compared as exact lists.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "import/install_plan.h"
#include "storage/sidecar_store.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

// Starts with no install folder, no saves folder and no rules. A test that expects files at a
// default place must set m_game.install_dir first.
class InstallPlanTest : public ::testing::Test {
protected:
    InstallPlanTest()
    {
        m_game.id = "g";
        fs::create_directories(mods());
    }

    fs::path mods() const { return m_tree.path("mods"); }
    std::string install() const { return m_tree.path("game").string(); }

    // Stores the metadata of one mod where the plan will find it. A second call for the same key
    // replaces the first, which the tests use to switch settings.
    void record(std::string const& key, model::SidecarModMetadata const& record)
    {
        ASSERT_TRUE(storage::validate_sidecar_path(storage::sidecar_path_for(mods(), key).value(), record));
    }

    // Passes the fixture's current game and rules, so changes to either take effect on the next
    // call without further setup.
    Result<InstallPlan> plan(std::string const& file_name, std::optional<std::string> base = std::nullopt)
    {
        return build_install_plan(m_game, mods(), file_name, m_rules, base);
    }

    static std::vector<std::string> relatives(InstallPlan const& plan)
    {
        std::vector<std::string> out;
        for (auto const& file : plan.files)
            out.push_back(file.relative_path);
        return out;
    }

    test::TempTree m_tree;
    model::GameView m_game;
    model::ImportInstallRules m_rules;
};

TEST_F(InstallPlanTest, SupportFilesStayBehind)
{
    m_tree.write("mods/Docs/readme.txt", "r");
    m_tree.write("mods/Docs/docs/readme.md", "r");
    m_tree.write("mods/Docs/x.esp", "x");
    m_tree.write("mods/Docs/.git/config", "g");
    m_tree.write("mods/Docs/node_modules/a/b.js", "n");
    m_tree.write("mods/Docs/src/__pycache__/m.pyc", "p");
    m_tree.write("mods/Content/Plugins/a.dll", "d");
    m_tree.write("mods/Content/cover.png", "c");
    m_tree.write("mods/Content/logo.png", "l");
    m_tree.write("mods/Content/a/b/preview.png", "p");
    m_tree.write("mods/Shots/screenshots/s.txt", "s");
    m_tree.write("mods/Shots/cover.png", "c");
    m_tree.write("mods/Shots/logo.png", "l");
    m_game.install_dir = install();

    // Place decides as well as name: the readme at the top of the mod stays behind, while
    // docs/readme.md is installed. Files below .git, node_modules and __pycache__ are dropped at
    // whatever depth this tree has them.
    EXPECT_EQ(relatives(plan("Docs").value()), (std::vector<std::string> {"docs/readme.md", "x.esp"}));
    // Beside Plugins, both top images stay behind. In Shots, the same logo.png is planned and only
    // cover.png is dropped. The deeper a/b/preview.png is kept.
    EXPECT_EQ(relatives(plan("Content").value()), (std::vector<std::string> {"Plugins/a.dll", "a/b/preview.png"}));
    EXPECT_EQ(relatives(plan("Shots").value()), (std::vector<std::string> {"logo.png", "screenshots/s.txt"}));

    auto docs = plan("Docs").value();
    EXPECT_EQ(docs.files[1].target_path, install() + "/x.esp");
    EXPECT_EQ(docs.files[1].source_path, (mods() / "Docs" / "x.esp").string());
    // A skipped folder must not come back as an empty target folder.
    EXPECT_TRUE(std::ranges::none_of(docs.target_dirs, [](auto const& dir) {
        return dir.find(".git") != std::string::npos || dir.find("pycache") != std::string::npos;
    }));

    // Naming a file as the mod's image in its metadata does not take it out of the plan, neither
    // at the top nor in a subfolder.
    model::SidecarModMetadata with_image;
    with_image.image = "logo.png";
    record("Shots", with_image);
    EXPECT_EQ(relatives(plan("Shots").value()), (std::vector<std::string> {"logo.png", "screenshots/s.txt"}));
    with_image.image = "screenshots/s.txt";
    record("Shots", with_image);
    EXPECT_EQ(relatives(plan("Shots").value()), (std::vector<std::string> {"logo.png", "screenshots/s.txt"}));
}

TEST_F(InstallPlanTest, SingleFileModAndMissingMod)
{
    m_tree.write("mods/x.pak", "p");
    // The second value is what the rule matches and the third is where it sends the file. With no
    // install folder set, the target stays relative.
    m_rules.extension_rules = {{"pak", "pak", "Content/Paks", "relative"}};
    auto single = plan("x.pak").value();
    ASSERT_EQ(single.files.size(), 1u);
    EXPECT_EQ(single.files[0].relative_path, "x.pak");
    EXPECT_EQ(single.files[0].target_path, "Content/Paks/x.pak");
    EXPECT_TRUE(single.target_dirs.empty());
    EXPECT_EQ(plan("gone").error(), "目标模组不存在：gone");
    m_tree.write("outside.pak", "p");
    // The file really exists one level above the mods folder, so the refusal comes from the path
    // leaving that folder and not from a missing file.
    EXPECT_EQ(plan("../outside.pak").error(), "目标模组不存在：../outside.pak");

    m_tree.write("mods/Loose/a/b.txt", "b");
    // With neither a matching rule nor an install folder there is nowhere to put the file. The
    // plan is then empty, not an error.
    auto loose = plan("Loose").value();
    EXPECT_TRUE(loose.files.empty());
    EXPECT_TRUE(loose.target_dirs.empty());
}

TEST_F(InstallPlanTest, TargetFoldersInCanonicalOrder)
{
    m_tree.write("mods/M/zeta/plugins/a.dll", "a");
    m_tree.write("mods/M/alpha/plugins/b.dll", "b");
    m_tree.write("mods/M/Beta/c.txt", "c");
    m_rules.folder_rules = {{"p", "plugins", "BepInEx/plugins", "relative"}, {"w", "*", "Extra", "relative"}};
    auto planned = plan("M").value();
    // The order is by byte value, so Beta comes before alpha. The folders alpha and zeta
    // themselves match the wildcard and are listed, although their files go to BepInEx/plugins.
    EXPECT_EQ(planned.target_dirs, (std::vector<std::string> {"BepInEx/plugins", "Extra/Beta", "Extra/alpha", "Extra/zeta"}));
    EXPECT_EQ(relatives(planned), (std::vector<std::string> {"Beta/c.txt", "alpha/plugins/b.dll", "zeta/plugins/a.dll"}));
    // The named rule on the deeper plugins folder beats the wildcard that also matches zeta.
    EXPECT_EQ(planned.files[2].target_path, "BepInEx/plugins/a.dll");
}

TEST_F(InstallPlanTest, ExistingGameFoldersWinOverTheModsLetterCase)
{
    fs::create_directories(m_tree.path("game/Data/Textures"));
    // The mod spells its folder in two ways, data and DATA, and both must land in the game's
    // single Data folder. Byte order puts DATA first, so files[0] is the texture.
    m_tree.write("mods/A/data/x.esp", "a");
    m_tree.write("mods/A/DATA/textures/t.dds", "t");
    m_tree.write("mods/B/Data/X.esp", "b");
    m_game.install_dir = install();
    auto a = plan("A").value();
    ASSERT_EQ(a.files.size(), 2u);
    EXPECT_EQ(a.files[0].target_path, install() + "/Data/Textures/t.dds");
    EXPECT_EQ(a.files[1].target_path, install() + "/Data/x.esp");
    EXPECT_EQ(a.target_dirs, (std::vector<std::string> {install() + "/Data", install() + "/Data/Textures"}));

    // Letter case is taken from files as well: with x.esp already in the game, the X.esp of mod B
    // is aimed at that same file and does not become a second one beside it.
    m_tree.write("game/Data/x.esp", "deployed by A");
    EXPECT_EQ(plan("B").value().files[0].target_path, install() + "/Data/x.esp");
}

TEST_F(InstallPlanTest, AModInWrapperFoldersGoesInFromTheLevelThatMeetsTheGame)
{
    // The game's own folders and files, in another letter case than some mods use.
    fs::create_directories(m_tree.path("game/Data"));
    m_tree.write("game/Game.exe", "exe");
    m_game.install_dir = install();
    struct Case {
        char const* name;
        std::vector<std::string> files; // below the mod folder
        std::vector<std::string> targets; // below the game folder, in the plan's order
        std::vector<std::string> dirs;
    };
    // In Deep, the chain passes Deep and v2 and stops where DATA and game.exe meet the game's Data
    // and Game.exe. Both take the game's spelling, while the folder a, unknown to the game, keeps
    // its own.
    Case const cases[] = {
        {"NestedMod-1.2", {"NestedMod-1.2/Data/base.txt"}, {"Data/base.txt"}, {"Data"}},
        {"Deep", {"Deep/v2/DATA/a/b.txt", "Deep/v2/game.exe"}, {"Data/a/b.txt", "Game.exe"}, {"Data", "Data/a"}},
        // Already at its root: as it was.
        {"Flat", {"Data/c.txt"}, {"Data/c.txt"}, {"Data"}},
        // Nothing below the chain meets the game: as it was.
        {"Unknown", {"Unknown-1/Stuff/d.txt"}, {"Unknown-1/Stuff/d.txt"}, {"Unknown-1", "Unknown-1/Stuff"}},
        // A file beside the folder ends the chain: as it was.
        {"Beside", {"Wrap/Data/e.txt", "notes.txt"}, {"Wrap/Data/e.txt", "notes.txt"}, {"Wrap", "Wrap/Data"}},
    };
    for (auto const& c : cases) {
        for (auto const& file : c.files)
            m_tree.write("mods/" + std::string(c.name) + "/" + file, "x");
        auto planned = plan(c.name).value();
        std::vector<std::string> targets;
        // Targets are cut back to paths below the game folder, so the table needs no temporary
        // path.
        for (auto const& file : planned.files)
            targets.push_back(fs::path(file.target_path).lexically_relative(install()).generic_string());
        EXPECT_EQ(targets, c.targets) << c.name;
        // The files are still read from where they are in the mod.
        for (auto const& file : planned.files)
            EXPECT_EQ(file.source_path, (mods() / c.name / file.relative_path).string()) << c.name;
        std::vector<std::string> dirs;
        for (auto const& dir : planned.target_dirs)
            dirs.push_back(fs::path(dir).lexically_relative(install()).generic_string());
        EXPECT_EQ(dirs, c.dirs) << c.name;
    }

    // A rule that places the mod's files keeps them where the rule says.
    m_tree.write("mods/Ruled/Wrap/Data/f.esp", "f");
    // The rule's target already begins with Data, so neither Wrap nor the mod's own Data is added:
    // f.esp goes to Data/Plugins/f.esp.
    m_rules.extension_rules = {{"esp", "esp", "Data/Plugins", "relative"}};
    auto ruled = plan("Ruled").value();
    ASSERT_EQ(ruled.files.size(), 1u);
    EXPECT_EQ(ruled.files[0].target_path, install() + "/Data/Plugins/f.esp");
}

TEST_F(InstallPlanTest, InstallTargetOverride)
{
    m_tree.write("mods/M/a.ini", "a");
    model::SidecarModMetadata mod;
    // In absolute mode a relative folder such as Config needs a base. The game has no saves folder
    // yet, so the plan must fail and not guess a place.
    mod.install_path_type = "absolute";
    mod.install_target_dir = "Config";
    record("M", mod);
    EXPECT_EQ(plan("M").error(), "绝对路径模式需要配置快捷应用路径或游戏存档目录。");
    // This mod holds just one file, in a dot folder, yet the same error appears. The target is
    // checked even when there may be nothing to place.
    m_tree.write("mods/Empty/.keep/x", "");
    record("Empty", mod);
    EXPECT_EQ(plan("Empty").error(), "绝对路径模式需要配置快捷应用路径或游戏存档目录。");

    // The folder on disk is config while the metadata says Config. The existing spelling wins, and
    // the rule's Cfg follows it, giving saves/config/Cfg/a.ini.
    fs::create_directories(m_tree.path("saves/config"));
    m_game.saves_dir = m_tree.path("saves").string();
    m_rules.extension_rules = {{"ini", "ini", "Cfg", "relative"}};
    m_tree.write("mods/M/a.txt", "t");
    m_game.install_dir = install();
    auto placed = plan("M").value();
    ASSERT_EQ(placed.files.size(), 2u);
    EXPECT_EQ(placed.files[0].target_path, m_tree.path("saves").string() + "/config/Cfg/a.ini");
    // A file no rule places goes below the target too, not to the game root.
    EXPECT_EQ(placed.files[1].target_path, m_tree.path("saves").string() + "/config/a.txt");

    mod.install_target_dir = "D:\\Config";
    record("M", mod);
    EXPECT_EQ(plan("M").error(), "该路径是 Windows 路径，在本系统上无法使用：D:\\Config");

    // In relative mode the target hangs below the install folder, and the backslash in Sub\\Dir is
    // read as a separator.
    mod.install_path_type = "relative";
    mod.install_target_dir = "Sub\\Dir";
    record("M", mod);
    placed = plan("M").value();
    EXPECT_EQ(placed.files[0].target_path, install() + "/Sub/Dir/Cfg/a.ini");
    EXPECT_EQ(placed.files[1].target_path, install() + "/Sub/Dir/a.txt");

    // A rule's absolute folder keeps its place under the mod's target.
    m_rules.extension_rules = {{"ini", "ini", m_tree.path("saves").string() + "/Rule", "absolute"}};
    placed = plan("M").value();
    // The two files now part ways: the rule takes a.ini to its own absolute folder, while a.txt,
    // which no rule matches, still follows the mod's target.
    EXPECT_EQ(placed.files[0].target_path, m_tree.path("saves").string() + "/Rule/a.ini");
    EXPECT_EQ(placed.files[1].target_path, install() + "/Sub/Dir/a.txt");
}

}
}
