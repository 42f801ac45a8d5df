#include <gtest/gtest.h>

#include "import/archive_split.h"
#include "import/rule_matching.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

model::ImportFolderRule folder_rule(std::string name, std::string target, std::string type = "relative")
{
    model::ImportFolderRule rule;
    rule.folder_name = std::move(name);
    rule.target_dir = std::move(target);
    rule.path_type = std::move(type);
    return rule;
}

model::ImportExtensionRule extension_rule(std::string extension, std::string target)
{
    model::ImportExtensionRule rule;
    rule.extension = std::move(extension);
    rule.target_dir = std::move(target);
    return rule;
}

TEST(MatchImportRules, Cases)
{
    using Files = std::vector<std::string>;
    struct Case {
        char const* what;
        Files files;
        Files dirs;
        std::vector<model::ImportFolderRule> folders;
        std::vector<model::ImportExtensionRule> extensions;
        std::vector<ImportRuleMatch> expected;
    } const cases[] = {
        {"no rules", {"a.pak"}, {"x"}, {}, {}, {}},
        {"empty source", {}, {}, {folder_rule("*", "Mods")}, {extension_rule("pak", "Paks")}, {}},
        {"wildcard on folders only", {}, {"x"}, {folder_rule("*", " Mods\\\\ ")}, {},
            {{"folder", "*", "*", "Mods", "relative", 0}}},
        {"named rule at two depths", {"Mods/a.pak", "x/mods/b.pak"}, {"Mods", "x", "x/mods"},
            {folder_rule("Mods", "Game/Mods", "ABSOLUTE")}, {},
            {{"folder", "Mods", "Mods", "Game/Mods", "absolute", 1},
                {"folder", "Mods", "x/mods", "Game/Mods", "absolute", 1}}},
        {"nested names give both prefixes", {}, {"mods/x/mods"}, {folder_rule("mods", "t")}, {},
            {{"folder", "mods", "mods", "t", "relative", 0}, {"folder", "mods", "mods/x/mods", "t", "relative", 0}}},
        {"a file named like the rule", {"Data"}, {}, {folder_rule("Data", "t")}, {},
            {{"folder", "Data", "Data", "t", "relative", 1}}},
        {"a name with a slash never matches", {"a/b/c.txt"}, {"a/b"}, {folder_rule("a/b", "t")}, {}, {}},
        {"later rule of the same name wins", {"mods/a"}, {"mods"}, {folder_rule("Mods", "one"), folder_rule("mods", "two")},
            {}, {{"folder", "mods", "mods", "two", "relative", 1}}},
        {"extensions folded", {"a.PAK", "b.pak", ".pak", "readme.", "c.pak.txt"}, {},
            {}, {extension_rule(".PAK", "x"), extension_rule("pak", "x"), extension_rule("*.pak", "y")},
            {{"extension", ".pak", "*.pak", "x", "relative", 2}}},
        {"extensions before folders", {"Mods/a.pak"}, {"Mods"}, {folder_rule("Mods", "m")},
            {extension_rule("pak", "p")},
            {{"extension", ".pak", "*.pak", "p", "relative", 1}, {"folder", "Mods", "Mods", "m", "relative", 1}}},
    };
    for (auto const& c : cases) {
        model::ImportInstallRules rules;
        rules.folder_rules = c.folders;
        rules.extension_rules = c.extensions;
        EXPECT_EQ(match_import_rules(c.files, c.dirs, rules), c.expected) << c.what;
    }
}

TEST(ArchiveSplit, PatternsParse)
{
    using Kind = ArchivePattern::Kind;
    EXPECT_EQ(parse_archive_pattern(" *.PAK "), (ArchivePattern {Kind::Extension, ".pak"}));
    EXPECT_EQ(parse_archive_pattern(".Pak"), (ArchivePattern {Kind::Extension, ".pak"}));
    EXPECT_EQ(parse_archive_pattern("pak"), (ArchivePattern {Kind::Name, "pak"}));
    EXPECT_EQ(parse_archive_pattern("x"), (ArchivePattern {Kind::Name, "x"}));
    EXPECT_EQ(parse_archive_pattern("."), std::nullopt);
    EXPECT_EQ(parse_archive_pattern("*."), std::nullopt);
    EXPECT_EQ(parse_archive_pattern("  "), std::nullopt);
    model::ImportSingleModArchiveRule star;
    star.pattern = "*.pak";
    EXPECT_EQ(prepare_patterns({star}), std::vector<std::string> {".pak"});
}

TEST(ArchiveSplit, Cases)
{
    using List = std::vector<std::string>;
    struct Case {
        char const* what;
        List dirs;
        List files;
        List patterns;
        List expected;
    } const cases[] = {
        {"descends past a support file", {"Pack", "Pack/ModA", "Pack/ModB"},
            {"readme.txt", "Pack/ModA/a.pak", "Pack/ModB/b.pak"}, {".pak"}, {"Pack/ModA", "Pack/ModB"}},
        {"files at the root", {}, {"b.pak", "a.pak"}, {".pak"}, {"a.pak", "b.pak"}},
        {"name pattern marks folders, never files", {}, {"pak", "x/pak"}, {"pak"}, {}},
        {"all root hits are name patterns", {"BepInEx", "plugins"}, {}, {"bepinex", "plugins"}, {}},
        {"a name and an extension hit", {"BepInEx"}, {"x.pak"}, {"bepinex", ".pak"}, {"BepInEx", "x.pak"}},
        {"a single marked entry", {"ModA"}, {"ModA/x.pak"}, {".pak"}, {}},
        {"nested units fold into the outer", {"ModA", "ModA/sub", "ModB"}, {"ModA/x.pak", "ModA/sub/y.pak", "ModB/z.pak"},
            {".pak"}, {"ModA", "ModB"}},
        {"a slash in a name pattern marks nothing", {"a", "a/b", "c", "c/b"}, {}, {"a/b"}, {}},
        {"no patterns", {"a"}, {"a/x.pak"}, {}, {}},
        {"the descent stops after eight steps", {"1", "1/2", "1/2/3", "1/2/3/4", "1/2/3/4/5", "1/2/3/4/5/6", "1/2/3/4/5/6/7", "1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8/9", "1/2/3/4/5/6/7/8/9/A", "1/2/3/4/5/6/7/8/9/B"},
            {"1/2/3/4/5/6/7/8/9/A/a.pak", "1/2/3/4/5/6/7/8/9/B/b.pak"}, {".pak"},
            {"1/2/3/4/5/6/7/8/9/A", "1/2/3/4/5/6/7/8/9/B"}},
        {"dot folders are not descended but still marked", {".git", "A", "B"}, {".git/a.pak", "A/x.pak", "B/y.pak"},
            {".pak"}, {".git", "A", "B"}},
        {"a marked support file above a deeper root", {"Top", "Top/A", "Top/B"}, {"readme.txt", "Top/A/a.txt", "Top/B/b.txt"},
            {".txt"}, {""}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(apply_import_rules(c.dirs, c.files, c.patterns), c.expected) << c.what;
}

TEST(ArchiveSplit, OnDiskAndVerdict)
{
    test::TempTree tree;
    tree.write("src/Pack/ModA/a.pak", "a");
    tree.write("src/Pack/ModB/b.pak", "b");
    model::ImportSingleModArchiveRule rule;
    rule.pattern = "*.pak";
    EXPECT_EQ(*split_source_by_rules(tree.path("src"), {rule}), (std::vector<std::string> {"Pack/ModA", "Pack/ModB"}));
    EXPECT_EQ(*split_source_by_rules(tree.path("src/Pack/ModA/a.pak"), {rule}), std::vector<std::string> {});
    EXPECT_EQ(*split_source_by_rules(tree.path("missing"), {rule}), std::vector<std::string> {});
    auto check = evaluate_single_mod_archive_rules({"A", "B"}, {"A/a.pak", "B/b.pak"}, {rule});
    EXPECT_EQ(check.unit_count, 2u);
    EXPECT_TRUE(check.matched);
    EXPECT_EQ(check.reason, "single_mod_archive_rule");
    auto none = evaluate_single_mod_archive_rules({"A"}, {"A/a.pak"}, {});
    EXPECT_EQ(none.unit_count, 0u);
    EXPECT_EQ(none.reason, "single_mod_archive_rule_no_match");
}

}
}
