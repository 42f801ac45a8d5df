/*
 * Pins down the comparison keys made from names and the small filters that pick characters out of
 * a text. The table sends each name through all three key functions, because what matters is where
 * their answers differ.
 */
#include <gtest/gtest.h>

#include "base/text/text_keys.h"
#include "base/text/unicode.h"

namespace korvel {
namespace {

TEST(TextKeys, NameKeysByTheirCharacterClasses)
{
    struct Case {
        std::string_view text;
        std::string_view match_key;
        std::string_view game_key;
        std::string_view legacy_key;
    };
    // name_match_key lowers ASCII letters only, so "Ü" keeps its case there, while the other two
    // lower it. The legacy key alone keeps U+FADA. The final sigma becomes a plain "σ", unlike in
    // lower_case, and an invalid byte is dropped.
    Case const cases[] = {
        {"Ünïcode Mod_2 (Rev 3)", "Ünïcodemod2rev3", "ünïcodemod2rev3", "ünïcodemod2rev3"},
        // U+0130 lowers to "i" and a combining dot above, whatever its neighbours.
        {"\u0130", "\u0130", "i\u0307", "i\u0307"},
        // U+FADA is unassigned inside the CJK compatibility block.
        {"a\uFADAb", "ab", "ab", "a\uFADAb"},
        {"ΟΔΟΣ", "ΟΔΟΣ", "οδοσ", "οδοσ"},
        {"巫师 ３ Ⅻ ½", "巫师３Ⅻ½", "巫师３ⅻ½", "巫师３ⅻ½"},
        {"a\xff b", "ab", "ab", "ab"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(name_match_key(c.text), c.match_key) << c.text;
        EXPECT_EQ(game_name_key(c.text), c.game_key) << c.text;
        EXPECT_EQ(legacy_name_key(c.text), c.legacy_key) << c.text;
    }
}

TEST(TextKeys, FiltersAndLeadingRuns)
{
    EXPECT_EQ(keep_ascii_digits("Rev1.2 (3)"), "123");
    // Arabic-Indic digits are digits in Unicode but not in ASCII.
    EXPECT_EQ(keep_ascii_digits("١٢٣"), "");
    EXPECT_EQ(strip_whitespace(" a\tb\r\n\u3000c\u00A0d\u2028"), "abcd");
    EXPECT_EQ(strip_spaces_dashes_underscores("Better - Faster_Mod\u3000X"), "BetterFasterModX");
    EXPECT_EQ(digits_and_dots("1.2.3-beta"), "1.2.3");
    // Only the leading run counts: the result is "123", where keep_ascii_digits would also collect
    // the 456.
    EXPECT_EQ(digits_of_piece("123abc456"), "123");
    EXPECT_EQ(digits_of_piece("abc"), "");
    // Without the stop character the whole text is returned.
    EXPECT_EQ(take_until_char("abc", U'\''), "abc");
    EXPECT_EQ(take_until_char("ab'c'", U'\''), "ab");
    EXPECT_EQ(take_until_space_or_gt("value>rest"), "value");
    EXPECT_EQ(take_until_space_or_gt("va\u3000lue"), "va");
    EXPECT_EQ(ascii_alnum_of_piece("ab-c"), "ab");
    EXPECT_EQ(ascii_alnum_of_piece("éa"), "");
}

}
}
