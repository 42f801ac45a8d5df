/*
 * Fixes the answers of the basic text helpers: trimming, case, address kinds, decoding and
 * character filters. Most tests run a table of inputs and expected outputs and print the input
 * when a row fails. The decoding tests build on each other, since lossy UTF-8 is what remains when
 * a text is neither valid UTF-8 nor GBK.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/text/address.h"
#include "base/text/ascii.h"
#include "base/text/gbk.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel {
namespace {

struct Row {
    std::string input;
    std::string expected;
};

TEST(Text, TrimRemovesEveryUnicodeWhiteSpace)
{
    // Only the ends are trimmed, so blanks between letters stay. The last row shows that trimming
    // also repairs the text: the invalid byte comes back as U+FFFD.
    Row const rows[] = {
        {"", ""},
        {"   ", ""},
        {"\t\n\v\f\r Bar Quest \r\n", "Bar Quest"},
        {"\u3000中文\u3000", "中文"},
        {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u0085x\u3000", "x"},
        {"a \u3000 b", "a \u3000 b"},
        // U+200B and U+FEFF are not White_Space and stay.
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        {" \xFF ", "\uFFFD"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(trim_text(row.input), row.expected) << row.input;
}

TEST(Text, TrimmedOrNoneDropsBlankAndMissingTexts)
{
    // A missing text and a blank one give the same nullopt, so one check covers both.
    EXPECT_EQ(trimmed_or_none(std::nullopt), std::nullopt);
    EXPECT_EQ(trimmed_or_none(std::optional<std::string>("\u3000 \t")), std::nullopt);
    EXPECT_EQ(trimmed_or_none(std::optional<std::string>("")), std::nullopt);
    EXPECT_EQ(trimmed_or_none(std::string(" Bar Quest\u3000")), "Bar Quest");
}

TEST(Text, AddressKindMatchesSchemesWithoutCase)
{
    struct AddressRow {
        std::string_view text;
        AddressKind kind;
    };
    // The whole prefix must match from the first character. One slash too few, a leading blank or
    // a scheme further inside the text all make the address local.
    AddressRow const rows[] = {
        {"http://example.org/a.png", AddressKind::Web},
        {"HTTPS://example.org", AddressKind::Web},
        {"Data:image/png;base64,AA==", AddressKind::Data},
        {"data:", AddressKind::Data},
        {"dat", AddressKind::Local},
        {"https:/example.org", AddressKind::Local},
        {" http://example.org", AddressKind::Local},
        {"/home/u/http://x", AddressKind::Local},
        {"", AddressKind::Local},
    };
    for (auto const& row : rows)
        EXPECT_EQ(address_kind(row.text), row.kind) << row.text;
    EXPECT_TRUE(starts_with_ascii_nocase("DATA:Image/png", "data:image/"));
    // The text is shorter than the prefix and must fail without reading past its end.
    EXPECT_FALSE(starts_with_ascii_nocase("data:ima", "data:image/"));
}

TEST(Text, LowerCaseAndFoldCaseUseFullMappings)
{
    struct CaseRow {
        std::string input;
        std::string lower;
        std::string folded;
    };
    // Full mappings can change the length: "ß" folds to "ss" and the single character "ﬁ" to two
    // letters. Lowering turns a sigma at the end of a word into "ς", while folding gives "σ"
    // everywhere, so folded texts compare equal wherever the letter stood.
    CaseRow const rows[] = {
        {"Bar QUEST", "bar quest", "bar quest"},
        {"Straße", "straße", "strasse"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", "σίσυφοσ"},
        {"İstanbul", "i\u0307stanbul", "i\u0307stanbul"},
        {"ＡＢＣ中文", "ａｂｃ中文", "ａｂｃ中文"},
        {"ﬁle", "ﬁle", "file"},
        {"", "", ""},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(lower_case(row.input), row.lower) << row.input;
        EXPECT_EQ(fold_case(row.input), row.folded) << row.input;
    }
    // The ASCII rule leaves every other letter as it is.
    EXPECT_EQ(ascii_lower("ÄBc"), "Äbc");
}

TEST(Text, LossyUtf8ReplacesEachMaximalBadSubpart)
{
    // A maximal subpart is the longest run that could still begin a valid character. E4 B8 is such
    // a beginning and gives one mark, but ED can never be followed by A0, so each of those three
    // bytes gets its own.
    Row const rows[] = {
        {"plain", "plain"},
        {"中文", "中文"},
        {"a\xFFz", "a\uFFFDz"},
        // A cut three-byte character is one maximal subpart.
        {"\xE4\xB8", "\uFFFD"},
        {"\xE4\xB8z", "\uFFFDz"},
        // Overlong form, surrogate and beyond U+10FFFF: each byte on its own.
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98\x80", "\U0001F600"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(utf8_lossy(row.input), row.expected) << row.input;
        // One table serves both functions: a text is valid exactly when the lossy reading leaves
        // it unchanged.
        EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected) << row.input;
    }
    // The two bytes would be one character in GBK, but path_to_string does not try that and marks
    // each byte.
    EXPECT_EQ(path_to_string(std::filesystem::path("/games/\xD6\xD0/mod.zip")), "/games/\uFFFD\uFFFD/mod.zip");
}

TEST(Text, DecodesUtf8ElseGbkElseLossy)
{
    // The choice is made for the whole input. In D6 D0 CE the first two bytes are good GBK, yet
    // the lone CE spoils the text, so all three bytes become marks.
    Row const rows[] = {
        {"", ""},
        {"readme", "readme"},
        {"中文说明", "中文说明"},
        {"\xD6\xD0\xCE\xC4", "中文"},
        {"\xD6\xD0\xCE\xC4\\readme.txt", "中文\\readme.txt"},
        // Valid UTF-8 never goes through GBK, even where GBK would also read it.
        {"\xE4\xB8\xAD", "中"},
        // The byte-order mark is not removed.
        {"\xEF\xBB\xBFtext", "\xEF\xBB\xBFtext"},
        // A GBK character cut in half is neither: lossy UTF-8.
        {"\xD6\xD0\xCE", "\uFFFD\uFFFD\uFFFD"},
        {"\xFF\xFF", "\uFFFD\uFFFD"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(decode_text_utf8_or_gbk(row.input), row.expected) << row.input;
}

TEST(WebTextFilters, KeepOnlyWhatTheyName)
{
    // The accented letter is dropped, not turned into a plain "e".
    EXPECT_EQ(keep_ascii_alnum("Café 2"), "Caf2");
    EXPECT_EQ(keep_ascii_alnum("a-b_C.9!"), "abC9");
    EXPECT_EQ(strip_trademark_signs("Game™ Deluxe®"), "Game Deluxe");
    EXPECT_EQ(strip_trademark_signs("©©Name"), "Name");
}

}
}
