/*
 * Checks how stored install paths are turned into folders, how the root for created folders is
 * chosen, and how a deployed file is traced back to its mod. The first two tests pass the path
 * flavour as an argument, so Windows and POSIX reading are both covered on one host; the last uses
 * real files because its answer depends on whether the source exists.
 */
#include <gtest/gtest.h>

#include "deploy/deploy_paths.h"
#include "support/temp_tree.h"

namespace korvel::deploy {
namespace {

constexpr auto kWin = PathFlavour::Windows;
constexpr auto kPosix = PathFlavour::Posix;

TEST(DeployPaths, ScanTargetOfAbsoluteTypeMods)
{
    model::GameView win;
    win.saves_dir = "D:\\Saves";
    model::GameView posix;
    posix.saves_dir = "/srv/Saves";
    model::SidecarModMetadata mod;
    mod.install_target_dir = "Game/Config";
    mod.install_path_type = "relative";
    // A relative type has no scan folder of its own, even with a saves folder set.
    EXPECT_EQ(resolve_scan_target_dir(win, mod, kWin).value(), std::nullopt);
    mod.install_path_type = "ABSOLUTE";
    EXPECT_EQ(resolve_scan_target_dir(win, mod, kWin).value(), "D:\\Saves\\Game\\Config");
    EXPECT_EQ(resolve_scan_target_dir(posix, mod, kPosix).value(), "/srv/Saves/Game/Config");
    EXPECT_EQ(resolve_scan_target_dir(model::GameView {}, mod, kPosix).value(), std::nullopt);
    mod.install_target_dir = "E:/Own";
    // A drive letter makes the target stand alone, so the saves folder isn't put in front.
    EXPECT_EQ(resolve_scan_target_dir(posix, mod, kWin).value(), "E:\\Own");
    EXPECT_EQ(resolve_scan_target_dir(posix, mod, kPosix).error(), "该路径是 Windows 路径，在本系统上无法使用：E:/Own");
    // Trimmed to a single dot, this counts as no target.
    mod.install_target_dir = " . ";
    EXPECT_EQ(resolve_scan_target_dir(posix, mod, kPosix).value(), std::nullopt);
}

TEST(DeployPaths, CreatedDirsRootAndRuleTargets)
{
    std::vector<std::string> win_roots {"D:\\Saves", "D:\\Saves\\Game"};
    // Both roots contain the file; the deeper one wins.
    EXPECT_EQ(created_dirs_root("D:\\Saves\\Game\\Config\\x.ini", "F", win_roots, kWin), "D:\\Saves\\Game");
    EXPECT_EQ(created_dirs_root("C:\\Other\\x", "F", win_roots, kWin), "F");
    EXPECT_EQ(created_dirs_root("Game\\x", "F", win_roots, kWin), "F");
    std::vector<std::string> posix_roots {"/srv/Saves/Game", "/srv/Saves", "/srv/Saves/Game/"};
    EXPECT_EQ(created_dirs_root("/srv/Saves/Game/Config/x.ini", "F", posix_roots, kPosix), "/srv/Saves/Game/");
    // /srv/SavesX shares its first letters with /srv/Saves but isn't below it, so the fallback F
    // is answered.
    EXPECT_EQ(created_dirs_root("/srv/SavesX/a", "F", posix_roots, kPosix), "F");
    EXPECT_EQ(created_dirs_root("D:\\Saves\\Game\\x", "F", win_roots, kPosix), "F");

    model::ImportInstallRules rules;
    rules.folder_rules = {{"a", "x", "D:/Mods/Extra", "absolute"}, {"b", "y", "/srv/Mods", "absolute"}};
    rules.extension_rules = {{"c", "esp", "Data", "relative"}, {"d", "pak", "D:\\Mods\\Extra", "absolute"}};
    // Both spellings of D:/Mods/Extra become one entry; the relative rule and the POSIX path drop
    // out.
    EXPECT_EQ(rule_target_dirs(rules, kWin), (std::vector<std::string> {"D:\\Mods\\Extra"}));
    EXPECT_EQ(rule_target_dirs(rules, kPosix), (std::vector<std::string> {"/srv/Mods"}));
}

TEST(DeployPaths, LinkedOwnerSource)
{
    test::TempTree tree;
    tree.write("mods/one.pak", "p");
    tree.write("mods/Folder/Data/x.esp", "x");
    model::SidecarInstalledFile entry;
    // For a single-file mod the key itself names the source.
    EXPECT_EQ(linked_owner_source_path(tree.path("mods"), "one.pak", entry), tree.path("mods/one.pak"));
    EXPECT_EQ(linked_owner_source_path(tree.path("mods"), "Folder", entry), std::nullopt);
    entry.source_relative_path = "Data\\x.esp";
    EXPECT_EQ(linked_owner_source_path(tree.path("mods"), "Folder", entry), tree.path("mods/Folder") / "Data/x.esp");
    entry.source_relative_path = "Data/missing.esp";
    EXPECT_EQ(linked_owner_source_path(tree.path("mods"), "Folder", entry), std::nullopt);
}

}
}
