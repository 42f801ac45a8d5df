#include <gtest/gtest.h>

#include <map>

#include "base/text/path_text.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(PathText, PathPieces)
{
    EXPECT_EQ(parent_path_string("/games/x/bin/game.exe"), "/games/x/bin");
    EXPECT_EQ(parent_path_string("game.exe"), "");
    EXPECT_EQ(parent_path_string("/"), std::nullopt);
    EXPECT_EQ(parent_path_string(""), std::nullopt);
    EXPECT_EQ(parent_path_string("/games"), "/");

    EXPECT_EQ(file_name_str("/games/x/game.exe"), "game.exe");
    EXPECT_EQ(file_name_str("/games/x/"), "x");
    EXPECT_EQ(file_name_str("/games/.."), std::nullopt);
    EXPECT_EQ(file_name_str("/"), std::nullopt);
    EXPECT_EQ(file_name_str(fs::path("bad\xff")), std::nullopt);
    EXPECT_EQ(file_name_string("/").error(), "无法解析文件名。");
}

TEST(PathText, RelativeAndAbsoluteRuleTargets)
{
    EXPECT_EQ(normalize_rel_path("  \\a\\ ./b/../ c /"), "a/b/ c ");
    EXPECT_EQ(normalize_rel_path(""), "");

    std::map<std::string, fs::path> paths;
    insert_normalized_path(paths, "  /games/X/mods  ");
    insert_normalized_path(paths, "mods/sub");
    insert_normalized_path(paths, "   ");
    insert_normalized_path(paths, "D:/Games/X/mods");
    insert_normalized_path(paths, "/games/X/mods/");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.begin()->first, "/games/X/mods");

    EXPECT_EQ(lowercase_path_components("/Games/./X/../Mods"),
        (std::vector<std::string> {"/", "games", ".", "x", "..", "mods"}));
    EXPECT_EQ(join_relative_paths("/base", {"a\\b", "", "c"}),
        (std::vector<fs::path> {"/base/a/b", "/base/c"}));
}

TEST(PathText, ValidateFileName)
{
    struct Case {
        std::string_view input;
        std::string expected;
        bool ok;
    };
    Case const cases[] = {
        {"  mod.pak  ", "mod.pak", true},
        {" \u3000 ", "新的文件名不能为空。", false},
        {"a|b", "文件名包含 Windows 不允许的字符。", false},
        {"a\"b", "文件名包含 Windows 不允许的字符。", false},
        {"a/b", "文件名包含 Windows 不允许的字符。", false},
        {"..", "文件名不能是“..”。", false},
        // The system stops reading a name at its NUL: "..\0x" would name the parent folder.
        {std::string_view("..\0x", 4), "文件名包含 Windows 不允许的字符。", false},
        {".", "文件名不能是“.”。", false},
        {". . .", "文件名不能是“. . .”。", false},
        {"CON", "CON", true},
        {"trailing.", "trailing.", true},
        {"..hidden", "..hidden", true},
    };
    for (auto const& c : cases) {
        auto result = validate_file_name(c.input);
        EXPECT_EQ(result.has_value(), c.ok) << c.input;
        EXPECT_EQ(result ? *result : result.error(), c.expected) << c.input;
    }
}

TEST(PathText, PathSegments)
{
    EXPECT_EQ(normalized_path_segments(" a\\.\\b//c/.. "), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_TRUE(normalized_path_segments("").empty());
}

}
}
