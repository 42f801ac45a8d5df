/*
 * Checks the small text and name functions one by one, mostly with tables of input and expected
 * output: decoding and shortening text files, tidying lines, accepting file names, and taking
 * names and paths apart. The functions share no state, so the cases can be read and extended
 * independently.
 */
#include <gtest/gtest.h>

#include "storage/name_helpers.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

TEST(NameHelpers, ReadsGbkOrUtf8WithinTheLimit)
{
    test::TempTree tree;
    // The same two characters in GBK and in UTF-8 must read alike, and the CRLF becomes a single
    // LF that is kept.
    auto gbk = tree.write("gbk.txt", "\xd6\xd0\xce\xc4\r\n");
    auto utf8 = tree.write("utf8.txt", "中文\r\n");
    EXPECT_EQ(read_text_file_utf8_or_gbk(gbk, kReadmeReadLimit).value(), "中文\n");
    EXPECT_EQ(read_text_file_utf8_or_gbk(utf8, kReadmeReadLimit).value(), "中文\n");

    // The file has 10000 bytes and the read stops at 8192, which leaves 8000 of "a" and 192 of
    // "b". The slice from 7990 straddles the change, giving ten of each.
    auto big = tree.write("big.txt", std::string(8000, 'a') + std::string(2000, 'b'));
    auto text = read_text_file_normalized(big).value();
    EXPECT_EQ(text.size(), 8192u);
    EXPECT_EQ(text.substr(7990, 20), std::string(10, 'a') + std::string(10, 'b'));

    EXPECT_EQ(read_text_file_normalized(tree.path("missing.txt")).error(), "No such file or directory (os error 2)");
}

TEST(NameHelpers, Lines)
{
    EXPECT_EQ(normalize_text_lines("a\r\nb\r\n"), "a\nb");
    EXPECT_EQ(normalize_text_lines("a\n\nb"), "a\n\nb");
    EXPECT_EQ(compact_text_lines("  a \n\n b"), "a\nb");
    EXPECT_EQ(compact_text_lines("\u3000x\u3000\r\n"), "x");
}

TEST(NameHelpers, ValidateFileName)
{
    struct Case {
        std::string_view input;
        std::string expected;
        bool ok;
    };
    // The length of 4 given for the NUL case is needed: a view built from the bare literal would
    // end at the NUL and repeat the ".." case.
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

TEST(NameHelpers, SequencePrefixesAndManagerFolders)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // A prefix is exactly four digits and a separator. "0001_" stays whole, while "0001__" gives
    // an empty name, so callers can get an empty result.
    Case const cases[] = {
        {"0001_Foo", "Foo"},
        {"0001 - Foo", "Foo"},
        {"0001Foo", "0001Foo"},
        {"00001_Foo", "00001_Foo"},
        {"0001_", "0001_"},
        {"0001__", ""},
        {"12a4_Foo", "12a4_Foo"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(strip_sequence_prefix(c.input), c.expected) << c.input;

    // The sequence prefix and the ".disabled" ending both come off before the name is compared,
    // and the comparison minds case: "Orders" is no manager folder.
    EXPECT_EQ(managed_subfolder_name("0001_orders.disabled"), "orders");
    EXPECT_EQ(managed_subfolder_name("metadata"), "metadata");
    EXPECT_EQ(managed_subfolder_name("Orders"), std::nullopt);
    EXPECT_EQ(managed_subfolder_name("mods"), std::nullopt);
}

TEST(NameHelpers, PathSegments)
{
    // Dot parts are dropped, not resolved: ".." does not remove the "c" before it.
    EXPECT_EQ(normalized_path_segments(" a\\.\\b//c/.. "), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_TRUE(normalized_path_segments("").empty());
}

}
}
