/*
 * Writes files into a temporary tree and reads them back to check decoding, line ends, the size
 * limit and the error text.
 */
#include <gtest/gtest.h>

#include "base/text/text_file.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

TEST(TextFile, ReadsGbkOrUtf8WithinTheLimit)
{
    test::TempTree tree;
    // These GBK bytes are not valid UTF-8, so the reader has to fall back to GBK.
    auto gbk = tree.write("gbk.txt", "\xd6\xd0\xce\xc4\r\n");
    auto utf8 = tree.write("utf8.txt", "中文\r\n");
    EXPECT_EQ(read_text_file_utf8_or_gbk(gbk, kReadmeReadLimit).value(), "中文\n");
    EXPECT_EQ(read_text_file_utf8_or_gbk(utf8, kReadmeReadLimit).value(), "中文\n");

    // Of 10000 bytes 8192 are kept; the slice from 7990 spans the change of letter at 8000.
    auto big = tree.write("big.txt", std::string(8000, 'a') + std::string(2000, 'b'));
    auto text = read_text_file_normalized(big).value();
    EXPECT_EQ(text.size(), 8192u);
    EXPECT_EQ(text.substr(7990, 20), std::string(10, 'a') + std::string(10, 'b'));

    EXPECT_EQ(read_text_file_normalized(tree.path("missing.txt")).error(), "No such file or directory (os error 2)");
}

TEST(TextFile, Lines)
{
    EXPECT_EQ(normalize_text_lines("a\r\nb\r\n"), "a\nb");
    EXPECT_EQ(normalize_text_lines("a\n\nb"), "a\n\nb");
    EXPECT_EQ(compact_text_lines("  a \n\n b"), "a\nb");
    EXPECT_EQ(compact_text_lines("\u3000x\u3000\r\n"), "x");
}

}
}
