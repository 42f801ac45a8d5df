/*
 * Turns a name template such as "z_{n:3}_mod.pak" into numbered pak names, matches file names
 * against rule patterns and finds the highest number in use in a folder. A parsed template is a
 * prefix, a suffix and a zero-padding width, and both formatting and the number search work from
 * those three. The last checks cover the plain map edits that the pak records build on.
 */
#include <gtest/gtest.h>

#include "deploy/pak_names.h"
#include "support/temp_tree.h"

namespace korvel::deploy {
namespace {

TEST(PakNames, TemplatesParseOrSayWhy)
{
    struct Case {
        std::string_view text;
        PakNameTemplate parsed;
        std::string_view error;
    };
    // A width of 0 means no padding. Only the first {n} is a placeholder, so a second one stays as
    // literal text in the suffix. Widths may have spaces or a plus sign around the digits and end
    // at 65535.
    Case const cases[] = {
        {"{n}.pak", {"", ".pak", 0}, ""},
        {"z_{n:3}_mod.pak", {"z_", "_mod.pak", 3}, ""},
        {"a{n: 4 }b", {"a", "b", 4}, ""},
        {"a{n:+4}b", {"a", "b", 4}, ""},
        {"{n:65535}", {"", "", 65535}, ""},
        {"{n}_{n}.pak", {"", "_{n}.pak", 0}, ""},
        {"a{n:-4}b", {}, "文件名模板的补零位数不是数字：{n:-4}"},
        {"a{n:}b", {}, "文件名模板的补零位数不是数字：{n:}"},
        {"a{n:x}b", {}, "文件名模板的补零位数不是数字：{n:x}"},
        {"a{n:65536}b", {}, "文件名模板的补零位数不是数字：{n:65536}"},
        {"a{n:99999999999999999999}b", {}, "文件名模板的补零位数不是数字：{n:99999999999999999999}"},
        {"a{nn}b", {}, "文件名模板的占位符写法不认识：{nn}"},
        {"mod.pak", {}, "文件名模板缺少 {n} 占位符：mod.pak"},
        {"mod{n.pak", {}, "文件名模板的 {n} 没有闭合：mod{n.pak"},
    };
    for (auto const& c : cases) {
        auto parsed = parse_pak_name_template(c.text);
        if (c.error.empty())
            EXPECT_EQ(parsed.value(), c.parsed) << c.text;
        else
            EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    EXPECT_EQ(format_pak_name({"", ".pak", 0}, 7), "7.pak");
    EXPECT_EQ(format_pak_name({"z_", "_mod.pak", 3}, 7), "z_007_mod.pak");
    // The width is a minimum: 7 becomes 007, but 1234 keeps its four digits.
    EXPECT_EQ(format_pak_name({"z_", "_mod.pak", 3}, 1234), "z_1234_mod.pak");
}

TEST(PakNames, PatternsAndHighestNumbers)
{
    EXPECT_TRUE(pak_pattern_matches("a.pak", " *.PAK "));
    // A two-part extension after the star does not match, even for a name that ends in it.
    EXPECT_FALSE(pak_pattern_matches("a.tar.gz", "*.tar.gz"));
    EXPECT_FALSE(pak_pattern_matches("pak", "*.pak"));
    EXPECT_TRUE(pak_pattern_matches("anything", "*"));
    // A blank pattern matches nothing; it does not stand for "*".
    EXPECT_FALSE(pak_pattern_matches("a.pak", "  "));
    EXPECT_TRUE(pak_pattern_matches("Main.PAK", "main.pak"));

    test::TempTree tree;
    for (auto name : {"z_005_mod.pak", "z_12_mod.pak", "z_0099_mod.pak", "Z_777_mod.pak", "z__mod.pak",
             "z_4294967296_mod.pak", "z_1a1_mod.pak"})
        tree.write(name, "");
    std::filesystem::create_directories(tree.path("z_006_mod.pak"));
    // With width 3 the number must be padded as the template would write it, so 12 and 0099 are
    // passed over. The folder named z_006_mod.pak does count, which lifts the answer from 5 to 6.
    EXPECT_EQ(max_existing_pak_number(tree.root(), {"z_", "_mod.pak", 3}), 6u);
    // With width 0, 0099 counts as 99. Still skipped are the capital Z, the empty number, 1a1 and
    // 4294967296, which is one more than 32 bits hold.
    EXPECT_EQ(max_existing_pak_number(tree.root(), {"z_", "_mod.pak", 0}), 99u);
    EXPECT_EQ(max_existing_pak_number(tree.path("missing"), {"z_", "_mod.pak", 0}), 0u);

    PakAssignmentMap map {{"other", {"1.pak"}}};
    record_pak_assignment(map, "m", {"2.pak", "3.pak"});
    EXPECT_EQ(map.at("m"), (std::vector<std::string> {"2.pak", "3.pak"}));
    // Recording an empty list removes the key, so no entry without files is kept.
    record_pak_assignment(map, "m", {});
    EXPECT_FALSE(map.contains("m"));
    forget_pak_assignment(map, "absent");
    forget_pak_assignment(map, "other");
    EXPECT_TRUE(map.empty());
}

}
}
