/*
 * Checks percent decoding, its encoder, and the hex helpers by table and by round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text/escapes.h"

namespace korvel {
namespace {

TEST(Escapes, PercentDecodeTable)
{
    struct Row {
        std::string_view text;
        std::string decoded;
    };
    // A "%" without two hex digits after it stays as text. In "%%41" the first sign is kept and
    // "%41" becomes "A"; in "%2541" the decoded "%" is not joined to the "41" that follows.
    Row const rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"%2Fhome%2fa%20b", "/home/a b"},
        {"%E6%A8%A1", "\xE6\xA8\xA1"},
        {"%FF", "\xFF"}, // bytes out, never made lossy here
        {"%00x", std::string("\0x", 2)},
        {"a+b%2B", "a+b+"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g%g4", "%zz%4g%g4"},
        {"%%41", "%A"},
        {"%2541", "%41"}, // decoded once
        {"x%41", "xA"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(percent_decode(row.text), row.decoded) << row.text;
}

TEST(Escapes, EncodersAndDigits)
{
    std::string escaped;
    for (unsigned char byte : {0x00, 0x2F, 0xAB, 0xFF})
        append_percent_escape(escaped, byte);
    EXPECT_EQ(escaped, "%00%2F%AB%FF");
    EXPECT_EQ(percent_decode(escaped), std::string("\x00\x2F\xAB\xFF", 4));

    EXPECT_EQ(hex_encode_lower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hex_encode_lower(""), "");

    // These are the direct neighbours of the digit ranges, such as "/" before "0" and "g" after
    // "f", plus a space and a non-ASCII byte.
    for (char c : std::string_view("gG/:@` \xFF"))
        EXPECT_EQ(hex_digit_value(c), -1) << c;
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);

    EXPECT_TRUE(is_percent_escape_at("a%41", 1));
    EXPECT_FALSE(is_percent_escape_at("a%41", 0));
    EXPECT_FALSE(is_percent_escape_at("a%4", 1));
    // An index at the end of the text is allowed and answers false.
    EXPECT_FALSE(is_percent_escape_at("%41", 3));
}

}
}
