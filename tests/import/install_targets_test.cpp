/*
 * Checks the pure path logic that turns a mod file's relative path into an install target, without
 * touching the disk. Rule texts are normalised first; then folder, wildcard and extension rules
 * pick a target folder, and a default root serves files that no rule places. The last two tests
 * cover absolute mode and the root folder that a mod's own settings give. The path flavour is an
 * argument, so Windows and POSIX results are both checked on whichever system runs the tests.
 */
#include <gtest/gtest.h>

#include "games/import_rules.h"
#include "import/install_targets.h"

namespace korvel::import {
namespace {

using model::ImportExtensionRule;
using model::ImportFolderRule;
using model::ImportInstallRules;

constexpr auto kWin = PathFlavour::Windows;
constexpr auto kPosix = PathFlavour::Posix;

// Unwraps the result, so it suits cases that must not fail. An empty optional means that no rule
// matched and no root was given. The flavour defaults to Windows, yet rule targets without a base
// keep forward slashes.
std::optional<std::string> file_target(std::string_view relative, ImportInstallRules const& rules,
    std::vector<std::string> const& selection = {}, std::optional<std::string> base = std::nullopt,
    std::optional<std::string> root = std::nullopt, PathFlavour flavour = kWin)
{
    return resolve_file_install_target(relative, rules, selection, base, root, flavour).value();
}

TEST(InstallTargets, PathTypeAndPatternTexts)
{
    struct Case {
        std::string_view text;
        std::string_view path_type;
        std::string_view no_dot;
    };
    Case const cases[] = {
        {" ABSOLUTE ", "absolute", "ABSOLUTE"},
        {"abs", "relative", "abs"},
        {"", "relative", ""},
        {"*.pak", "relative", ".pak"},
        {"*.", "relative", "."},
        {"a/*.pak", "relative", "a/*.pak"},
        {" /Mods\\*.esp/ ", "relative", "Mods/*.esp"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(games::normalize_path_type(c.text), c.path_type) << c.text;
        EXPECT_EQ(games::normalize_rel_path_no_dot(c.text), c.no_dot) << c.text;
    }
    EXPECT_EQ(games::normalize_rule_target_path(" D:/Mods/x ", "absolute", kWin), "D:\\Mods\\x");
    EXPECT_EQ(games::normalize_rule_target_path(" /srv/Mods\\x ", "absolute", kPosix), "/srv/Mods/x");
    // A drive path is left as written under POSIX and not turned into something that looks usable.
    EXPECT_EQ(games::normalize_rule_target_path("D:/Mods/x", "absolute", kPosix), "D:/Mods/x");
    EXPECT_EQ(games::normalize_rule_target_path("\\Data\\", "relative", kWin), "Data");
}

TEST(InstallTargets, FolderRulesDeepestSelectedEarliest)
{
    ImportInstallRules plugins;
    plugins.folder_rules = {{"p", "plugins", "BepInEx/plugins", "relative"}};
    EXPECT_EQ(file_target("MyMod/plugins/a.dll", plugins), "BepInEx/plugins/a.dll");
    // The matched folder is kept below the target unless the target already ends with it. Both
    // BepInEx/plugins and BepInEx therefore lead to BepInEx/plugins/a.dll.
    plugins.folder_rules[0].target_dir = "BepInEx";
    EXPECT_EQ(file_target("MyMod/plugins/a.dll", plugins), "BepInEx/plugins/a.dll");

    ImportInstallRules two;
    two.folder_rules = {{"a", "A", "ToA", "relative"}, {"b", "B", "ToB", "relative"}};
    EXPECT_EQ(file_target("A/B/c.txt", two), "ToB/B/c.txt");
    // Reversing the rules changes nothing, because the deeper match on B wins before order is
    // considered. Order decides between rules that match the same folder, as in the next case.
    std::ranges::reverse(two.folder_rules);
    EXPECT_EQ(file_target("A/B/c.txt", two), "ToB/B/c.txt");
    two.folder_rules = {{"1", "A", "First", "relative"}, {"2", "a", "Second", "relative"}};
    EXPECT_EQ(file_target("A/c.txt", two), "First/A/c.txt");

    EXPECT_TRUE(rule_path_selected({"MyMod/BepInEx/plugins"}, "BepInEx/plugins"));
    // Blank selections count as no selection, and without a selection a rule path passes. A real
    // selection must end with the rule's path, and one fitting entry is enough.
    EXPECT_TRUE(rule_path_selected({" ", ""}, "anything"));
    EXPECT_TRUE(rule_path_selected({}, "anything"));
    EXPECT_FALSE(rule_path_selected({"Other/plugins"}, "BepInEx/plugins"));
    EXPECT_TRUE(rule_path_selected({"Other", "x/BepInEx/plugins"}, "plugins"));
    // A rule path that is empty once trimmed is refused, even when nothing is selected.
    EXPECT_FALSE(rule_path_selected({}, " / "));
}

TEST(InstallTargets, ExtensionWildcardAndDefaultPlacement)
{
    ImportInstallRules rules;
    // Only the part after the last dot is compared, so "archive.tar.gz" meets the gz rule and not
    // "tar.gz". A name that is just a dot and a word has no extension, so the gitignore rule does
    // not match.
    rules.extension_rules = {{"pak", ".PAK", "Content/Paks", "relative"}, {"gz", "gz", "Archives", "relative"},
        {"targz", "tar.gz", "Never", "relative"}, {"ign", "gitignore", "Never", "relative"}};
    EXPECT_EQ(file_target("sub/x.pak", rules), "Content/Paks/x.pak");
    EXPECT_EQ(file_target("archive.tar.gz", rules), "Archives/archive.tar.gz");
    EXPECT_EQ(file_target(".gitignore", rules), std::nullopt);
    // With a root given, the same file that no rule places goes below that root.
    EXPECT_EQ(file_target(".gitignore", rules, {}, {}, std::string("C:\\Game")), "C:\\Game\\.gitignore");
    EXPECT_EQ(file_target("a/b.txt", rules, {}, {}, std::string("/srv/game"), kPosix), "/srv/game/a/b.txt");

    // The target's own path is stripped from the front as often as it repeats, ignoring letter
    // case. Otherwise the files would end up in BepInEx/plugins/BepInEx/plugins.
    EXPECT_EQ(wildcard_rule_tail("BepInEx/plugins", "BepInEx/plugins/BepInEx/plugins/x.dll"), "x.dll");
    EXPECT_EQ(wildcard_rule_tail("Mods", "Mods/mods/x.pak"), "x.pak");
    ImportInstallRules wildcard;
    wildcard.folder_rules = {{"w", " * ", "BepInEx/plugins", "relative"}};
    EXPECT_EQ(file_target("bepinex/plugins/x.dll", wildcard), "BepInEx/plugins/x.dll");
    EXPECT_EQ(join_rule_relative(" /a/ ", ""), "a");
    EXPECT_EQ(join_rule_relative("", "\\b"), "b");
    EXPECT_EQ(join_rule_relative("", ""), "");
}

TEST(InstallTargets, AbsoluteModeByFlavour)
{
    auto resolve = [](std::string_view dir, std::string_view relative, std::string_view type,
                       std::optional<std::string> base, PathFlavour flavour) {
        return resolve_rule_target_dir(dir, relative, type, base, flavour);
    };
    // An absolute rule folder ignores the base, a relative one is joined to it, and without a base
    // it stays relative but still gets Windows separators.
    EXPECT_EQ(resolve("E:/Tools", "x.ini", "absolute", "D:\\Saves", kWin).value(), "E:\\Tools\\x.ini");
    EXPECT_EQ(resolve("Tools", "x.ini", "absolute", "D:\\Saves", kWin).value(), "D:\\Saves\\Tools\\x.ini");
    EXPECT_EQ(resolve("Tools", "x.ini", "absolute", std::nullopt, kWin).value(), "Tools\\x.ini");
    // Path type is read loosely everywhere, so "Absolute" means absolute mode.
    EXPECT_EQ(resolve("Tools", "", "Absolute", "D:\\Saves", kWin).value(), "D:\\Saves\\Tools");
    // In relative mode the base is not used, and the result keeps forward slashes even for
    // Windows.
    EXPECT_EQ(resolve("Tools", "a/b", "relative", "D:\\Saves", kWin).value(), "Tools/a/b");

    EXPECT_EQ(resolve("/opt/Tools", "x.ini", "absolute", "/srv/Saves", kPosix).value(), "/opt/Tools/x.ini");
    EXPECT_EQ(resolve("Tools\\Sub", "a\\x.ini", "absolute", "/srv/Saves", kPosix).value(),
        "/srv/Saves/Tools/Sub/a/x.ini");
    // A Windows path is an error under POSIX wherever it comes from: here the base, in the next
    // case the rule's folder. The message quotes it as it was written.
    EXPECT_EQ(resolve("Tools", "x.ini", "absolute", "D:\\Saves", kPosix).error(),
        "该路径是 Windows 路径，在本系统上无法使用：D:\\Saves");
    EXPECT_EQ(resolve("E:/Tools", "x.ini", "absolute", "/srv/Saves", kPosix).error(),
        "该路径是 Windows 路径，在本系统上无法使用：E:/Tools");
    // A part that is already absolute keeps its place.
    EXPECT_EQ(resolve("Over", "/srv/Saves/x.ini", "relative", std::nullopt, kPosix).value(), "/srv/Saves/x.ini");
}

TEST(InstallTargets, InstallRootsOfAMod)
{
    model::GameView no_saves;
    model::GameView win_saves;
    win_saves.saves_dir = "D:\\Saves";
    model::GameView posix_saves;
    posix_saves.saves_dir = "/srv/Saves";
    model::SidecarModMetadata quick;
    quick.quick_app_path = "Game\\Config";
    model::SidecarModMetadata plain;

    // Without a saves folder there is no target, even though the mod has a quick_app_path. With
    // one, that path is added below it, or the saves folder itself is the target.
    EXPECT_EQ(resolve_install_target_dir(no_saves, quick, kWin).value(), std::nullopt);
    EXPECT_EQ(resolve_install_target_dir(win_saves, quick, kWin).value(), "D:\\Saves\\Game\\Config");
    EXPECT_EQ(resolve_install_target_dir(posix_saves, quick, kPosix).value(), "/srv/Saves/Game/Config");
    EXPECT_EQ(resolve_install_target_dir(win_saves, plain, kWin).value(), "D:\\Saves");
    EXPECT_EQ(resolve_install_target_dir(posix_saves, plain, kPosix).value(), "/srv/Saves");
    EXPECT_EQ(resolve_install_target_dir(win_saves, plain, kPosix).error(),
        "该路径是 Windows 路径，在本系统上无法使用：D:\\Saves");

    model::SidecarModMetadata absolute;
    absolute.install_path_type = " absolute ";
    absolute.install_target_dir = "Relative/Dir";
    // A relative folder in absolute mode gives no root of its own, so the result is whatever root
    // the caller passes in, or none.
    EXPECT_EQ(mod_install_target_root(absolute, std::nullopt, kWin).value(), std::nullopt);
    EXPECT_EQ(mod_install_target_root(absolute, std::string("X:\\Given"), kWin).value(), "X:\\Given");
    absolute.install_target_dir = "D:/Mods/Own";
    EXPECT_EQ(mod_install_target_root(absolute, std::nullopt, kWin).value(), "D:\\Mods\\Own");
    // The same drive path that gives a root for Windows is an error for POSIX, which differs from
    // the empty result that means no root.
    EXPECT_FALSE(mod_install_target_root(absolute, std::nullopt, kPosix));
    absolute.install_target_dir = "/srv/Mods\\Own";
    EXPECT_EQ(mod_install_target_root(absolute, std::nullopt, kPosix).value(), "/srv/Mods/Own");
    // The path type decides, not the look of the path: in relative mode even /srv/Mods gives no
    // root.
    absolute.install_path_type = "relative";
    EXPECT_EQ(mod_install_target_root(absolute, std::nullopt, kPosix).value(), std::nullopt);
}

}
}
