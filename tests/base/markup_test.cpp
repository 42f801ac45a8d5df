#include <gtest/gtest.h>

#include "base/text/markup.h"

namespace korvel {
namespace {

TEST(TextUtils, HtmlToText)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    Case const cases[] = {
        {"<p>Hello&nbsp;<b>world</b></p><p>Second</p>", "Hello world\nSecond"},
        {"a<BR>b", "a\nb"},
        {"x &amp;lt; y", "x &lt; y"},
        {"&lt;b&gt;", "<b>"},
        {"a > b <unterminated tag", "a b"},
        {" \u3000 ", ""},
        {"<li>one</li><li>two</li>", "one\ntwo"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(TextUtils, BbcodeToText)
{
    EXPECT_EQ(bbcode_to_text("[b]Title[/b][list][*]one[*]two[/list][img]x.png[/img]"), "Title\none\ntwo");
    EXPECT_EQ(bbcode_to_text("[quote]old[/quote]new [url=x]link[/url]"), "new link");
    EXPECT_EQ(bbcode_to_text("a[HR]b"), "a\nb");
    EXPECT_EQ(bbcode_to_text(""), "");
}

TEST(TextUtils, Pieces)
{
    EXPECT_EQ(strip_delimited_blocks("a[img]b[/img]c[img]d", "[img]", "[/img]"), "ac");
    EXPECT_EQ(strip_delimited_blocks("a[IMG]b[/Img]c", "[img]", "[/img]"), "ac");
    EXPECT_EQ(strip_bbcode_tags("[[x]]"), "[");
    EXPECT_EQ(strip_bbcode_tags("a]b"), "a]b");
    EXPECT_EQ(strip_bbcode_tags("[b]x[/b]"), "x");
    EXPECT_EQ(tidy_text_lines("  a   b \n\n\n c "), "a b\nc");
    EXPECT_EQ(tidy_text_lines("a\r\nb\r\n"), "a\nb");
    EXPECT_EQ(replace_markers_with_newline("x<br/>y<br>z", {"", "<br>", "<br/>"}), "x\ny\nz");
    EXPECT_EQ(find_marker_from("abcABC", "abc", 1), 3u);
    EXPECT_EQ(find_marker_from("abc", "", 3), 3u);
    EXPECT_EQ(find_marker_from("abc", "", 4), std::nullopt);
}

TEST(TextUtils, Entities)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    Case const cases[] = {
        {"AT&T", "AT&T"},
        {"&foo;", "&foo;"},
        {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#x4E2D;", "中"},
        {"&quot;&apos;&#39;&gt;", "\"''>"},
        {"&amp", "&amp"},
        {"&abcdefghijkl;", "&abcdefghijkl;"},
        {"&#;", "&#;"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

TEST(TextUtils, TruncateCountsCharacters)
{
    struct Case {
        std::string_view text;
        std::size_t max_chars;
        std::string_view expected;
    };
    Case const cases[] = {
        {"中文abc", 5, "中文abc"},
        {"中文abc", 3, "中文a…"},
        {"abc", 0, "…"},
        {"", 0, ""},
        // Letters after a run of ASCII, and an ill-formed byte as one character.
        {"ab中文", 4, "ab中文"},
        {"ab中文", 3, "ab中…"},
        {"abcd", 2, "ab…"},
        {"ab\xFF\xFF"
         "cd",
            3, "ab\xFF…"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(truncate_with_ellipsis(c.text, c.max_chars), c.expected) << c.text;
        // The same cut made in the text itself.
        std::string text(c.text);
        truncate_with_ellipsis_in_place(text, c.max_chars);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

}
}
