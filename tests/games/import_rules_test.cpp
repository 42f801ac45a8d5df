/*
 * Checks how import rules are cleaned, refused and stored. Raw rules with stray blanks, mixed
 * slashes and mixed case go through the normaliser, which returns a tidy set or a single error
 * text. The pure baseline rules are also validated on their own, with Windows and POSIX paths told
 * apart by a flavour argument. The last test saves rule sets through a storage context and reads
 * the file back, to show that a refused set changes nothing and an empty one removes the game's
 * entry.
 */
#include <gtest/gtest.h>

#include "games/import_rules.h"
#include "games_fixture.h"
#include "storage/import_rules_store.h"

namespace korvel::games {

using model::ImportExtensionRule;
using model::ImportFolderRule;
using model::ImportInstallRules;
using model::PakSequenceRule;
using model::ParadoxRule;
using model::PureBaselineRule;

namespace {

// Builds one rule per extension with an untidy target and mode on purpose: " Data\\Paks/ " has to
// come out as "Data/Paks" and " ABSOLUTE " as "absolute".
ImportInstallRules with_extensions(std::vector<std::string> extensions)
{
    ImportInstallRules rules;
    for (auto& e : extensions)
        rules.extension_rules.push_back({"", e, " Data\\Paks/ ", " ABSOLUTE "});
    return rules;
}

}

TEST(ImportRuleNormalisation, ListsAreTrimmedGivenIdsAndRefuseRepeats)
{
    // " .PAK" loses its blank and dot and is lower-cased, which also yields the id "ext-pak".
    // "..." has nothing left after its dots, so it is dropped without an error.
    auto one = normalize_import_rules(with_extensions({" .PAK", "..."}));
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->extension_rules.size(), 1u);
    EXPECT_EQ(one->extension_rules[0], (ImportExtensionRule {"ext-pak", "pak", "Data/Paks", "absolute"}));
    EXPECT_EQ(normalize_import_rules(with_extensions({".PAK", "pak"})).error(), "扩展名规则重复：.pak");

    ImportInstallRules absolute;
    absolute.extension_rules.push_back({" keep ", "esp", "/games/x/Data", "absolute"});
    // The leading slash has to survive, because removing it would turn an absolute target into a
    // relative one.
    EXPECT_EQ(normalize_import_rules(absolute)->extension_rules[0].target_dir, "/games/x/Data");
    EXPECT_EQ(normalize_import_rules(absolute)->extension_rules[0].id, "keep");

    ImportInstallRules folders;
    // The names are compared trimmed and without case, so these two clash although their targets
    // differ. With the second removed, the first keeps its spelling "Mods" while its generated id
    // is lower-cased.
    folders.folder_rules = {{"", "Mods", "BepInEx\\plugins", "relative"}, {"", " mods ", "", ""}};
    EXPECT_EQ(normalize_import_rules(folders).error(), "文件夹规则重复：mods");
    folders.folder_rules.pop_back();
    EXPECT_EQ(normalize_import_rules(folders)->folder_rules[0],
        (ImportFolderRule {"folder-mods", "Mods", "BepInEx/plugins", "relative"}));

    ImportInstallRules archives;
    // Repeated archive patterns are dropped quietly instead of refused. "packs/a.zip" equals the
    // first once slashes and case are evened out, and the blank one goes too. "*.7z" loses its
    // star, so two of the four remain.
    archives.single_mod_archive_rules = {{"", "Packs\\A.zip"}, {"x", "packs/a.zip"}, {"", "*.7z"}, {"", " "}};
    auto kept = normalize_import_rules(archives)->single_mod_archive_rules;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].pattern, "Packs/A.zip");
    EXPECT_EQ(kept[0].id, "single-mod-packs/a.zip");
    EXPECT_EQ(kept[1].pattern, ".7z");

    ImportInstallRules paks;
    // The second rule repeats the first apart from case and is dropped. The third has another
    // target and stays, and the fourth has no pattern.
    paks.pak_sequence_rules = {{"", "*.pak", "Paks", "{n}_P"}, {"", "*.PAK", "paks", "{N}_p"},
        {" ", "*.pak", "", "{n}"}, {"", "", "x", "y"}};
    auto pak = normalize_import_rules(paks)->pak_sequence_rules;
    ASSERT_EQ(pak.size(), 2u);
    EXPECT_EQ(pak[0].id, "pak-seq-1");
    // The number in a generated id is the position in the input: the third rule becomes pak-seq-3
    // although it is the second one kept.
    EXPECT_EQ(pak[1], (PakSequenceRule {"pak-seq-3", "*.pak", "", "{n}"}));

    ImportInstallRules empty;
    // The flag must survive even when there are no folder rules for it to describe.
    empty.folder_rules_user_set = true;
    EXPECT_EQ(*normalize_import_rules(empty), empty);
}

TEST(ImportRuleNormalisation, ParadoxRule)
{
    struct Case {
        std::optional<ParadoxRule> in;
        std::optional<ParadoxRule> out;
        std::string error;
    };
    // The game id is checked only while the rule is on. With it off, " Nope " is just trimmed and
    // lower-cased, and the rule is kept because its last flag is true. With both flags false the
    // whole rule is dropped, even though eu4 is a valid id.
    std::vector<Case> const cases {
        {ParadoxRule {true, " EU4 ", false}, ParadoxRule {true, "eu4", false}, ""},
        {ParadoxRule {true, "eu5", true}, std::nullopt,
            "P社 游戏模式里的游戏标识无效：eu5（可选：eu4 / hoi4 / stellaris / ck3 / vic3）"},
        {ParadoxRule {true, "  ", true}, std::nullopt,
            "P社 游戏模式需要选择具体游戏（eu4 / hoi4 / stellaris / ck3 / vic3）"},
        {ParadoxRule {false, " Nope ", true}, ParadoxRule {false, "nope", true}, ""},
        {ParadoxRule {false, "eu4", false}, std::nullopt, ""},
    };
    for (auto const& c : cases) {
        ImportInstallRules rules;
        rules.paradox = c.in;
        auto result = normalize_import_rules(rules);
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->paradox, c.out);
    }
}

TEST(ImportRuleNormalisation, PureBaselineRules)
{
    struct Case {
        PathFlavour flavour;
        std::string path;
        std::string mode;
        std::string normalized;
        std::string error;
    };
    auto const windows = PathFlavour::Windows;
    auto const posix = PathFlavour::Posix;
    // Backslashes and doubled slashes become single ones, "." parts vanish, and ".." is refused
    // even with blanks around it. A whole drive or network share is refused under Windows, where
    // one folder further down is accepted. Error texts quote the path as it was typed, not the
    // cleaned form.
    std::vector<Case> const cases {
        {posix, " Data\\\\Textures/ ", "", "Data/Textures", ""},
        {posix, "./x", "", "x", ""},
        {posix, "/opt/games/x/Data/", " Snapshot ", "/opt/games/x/Data", ""},
        {posix, "\\opt\\x", "empty", "/opt/x", ""},
        {posix, "a/../b", "", "", "纯净基线路径不能包含 “..”：a/../b"},
        {posix, "a/ .. /b", "", "", "纯净基线路径不能包含 “..”：a/ .. /b"},
        {posix, "D:Games", "", "", "纯净基线路径不正确（盘符后面缺少分隔符？）：D:Games"},
        // A drive-letter text is relative here, and a relative text has no colon.
        {posix, "D:\\Games\\X\\Data\\", "", "", "纯净基线路径不正确（盘符后面缺少分隔符？）：D:\\Games\\X\\Data\\"},
        {posix, "\\\\server\\share\\folder", "", "", "纯净基线不能指向整块盘或共享根目录：\\\\server\\share\\folder"},
        {posix, "//server/share", "", "", "纯净基线不能指向整块盘或共享根目录：//server/share"},
        {posix, "./.", "", "", "纯净基线路径不能为空。"},
        {posix, "Data", " Copy ", "", "不支持的纯净基线方式： Copy "},
        {windows, "D:\\Games\\X\\Data\\", "EMPTY", "D:/Games/X/Data", ""},
        {windows, "\\\\server\\share\\folder", "snapshot", "//server/share/folder", ""},
        {windows, "D:Games", "", "", "纯净基线路径不正确（盘符后面缺少分隔符？）：D:Games"},
        {windows, "D:\\", "", "", "纯净基线不能指向整块盘或共享根目录：D:\\"},
        {windows, "\\\\server\\share", "", "", "纯净基线不能指向整块盘或共享根目录：\\\\server\\share"},
    };
    for (auto const& c : cases) {
        // A blank rule goes ahead of the one under test. It is dropped, so one result remains, but
        // it still takes a position, hence the id pure-baseline-2.
        auto result = validate_pure_baseline_rules({{"", "   ", ""}, {"", c.path, c.mode}}, c.flavour);
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error) << c.path;
            continue;
        }
        ASSERT_TRUE(result) << c.path << ": " << result.error();
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ((*result)[0].relative_path, c.normalized);
        EXPECT_EQ((*result)[0].id, "pure-baseline-2");
    }
    // Case and a trailing slash don't make paths different, so "Data" and "data/" clash.
    EXPECT_EQ(validate_pure_baseline_rules({{"", "Data", ""}, {"", "data/", ""}}).error(), "纯净基线路径重复：data");
    // A dropped blank rule between the two must not hide the repeat.
    auto mixed = validate_pure_baseline_rules({{"", "Saves", ""}, {" ", "", ""}, {"", "saves/", ""}});
    EXPECT_EQ(mixed.error(), "纯净基线路径重复：saves");
    // The table above does not compare modes on success, so they are checked here: " EMPTY "
    // becomes "empty" and a blank mode becomes "snapshot". An id that was given is trimmed and
    // kept.
    auto modes = validate_pure_baseline_rules({{" keep ", "A", " EMPTY "}, {"", "B", ""}});
    ASSERT_TRUE(modes) << modes.error();
    EXPECT_EQ((*modes)[0], (model::PureBaselineRule {"keep", "A", "empty"}));
    EXPECT_EQ((*modes)[1], (model::PureBaselineRule {"pure-baseline-2", "B", "snapshot"}));
}

class SaveImportRules : public test_support::GamesFixture { };

TEST_F(SaveImportRules, StoresDropsAndRefuses)
{
    // No game called nobody is registered, so saving rules does not depend on the game list.
    auto stored = save_import_rules(m_context, "nobody", with_extensions({"pak"}));
    ASSERT_TRUE(stored) << stored.error();
    auto file = storage::load_import_rules_file(m_context);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->games.at("nobody"), *stored);

    // The whole file is compared around the refused call, so even a rewrite with changed layout
    // would be noticed.
    auto before = read(app_data() / "import-rules.json");
    EXPECT_EQ(save_import_rules(m_context, "nobody", with_extensions({"pak", "PAK"})).error(), "扩展名规则重复：.pak");
    EXPECT_EQ(read(app_data() / "import-rules.json"), before);

    ImportInstallRules paradox_off;
    // The rule is off and names no game, but its last flag is set. That is enough for the set not
    // to count as empty.
    paradox_off.paradox = ParadoxRule {false, "", true};
    ASSERT_TRUE(save_import_rules(m_context, "nobody", paradox_off));
    EXPECT_TRUE(storage::load_import_rules_file(m_context)->games.contains("nobody"));

    // Saving a set with nothing in it deletes the entry left by the step above, so the order of
    // these steps matters.
    auto empty = save_import_rules(m_context, "nobody", {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ImportInstallRules {});
    EXPECT_FALSE(storage::load_import_rules_file(m_context)->games.contains("nobody"));
}

}
