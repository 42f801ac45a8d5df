#include "base/text/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text/utf8.h"

namespace korvel {
namespace {

std::string to_utf8(icu::UnicodeString const& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString from_utf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

bool is_alphanumeric(UChar32 c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c < 0xAA)
        return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}

bool is_white_space(char32_t code_point)
{
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view without_leading_white_space(std::string_view text)
{
    // An ill-formed byte comes as U+FFFD, which ends the run.
    std::size_t begin = 0;
    for_each_char(text, [&](char32_t c, std::string_view piece) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c)))
            return false;
        begin += piece.size();
        return true;
    });
    return text.substr(begin);
}

namespace {

bool is_ascii_non_space(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
}

}

std::string trim_text(std::string_view text)
{
    // Most texts are paths and names with nothing to trim: no look at the
    // character tables for them.
    if (!text.empty() && is_ascii_non_space(text.front()) && is_ascii_non_space(text.back()))
        return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    text = without_leading_white_space(text);
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto const length = static_cast<int32_t>(text.size());
    int32_t const begin = 0;
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    auto kept = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    // Ill-formed bytes are kept as U+FFFD so that the result is always text.
    return is_valid_utf8(kept) ? std::string(kept) : utf8_lossy(kept);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    std::string trimmed = trim_text(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

bool is_blank(std::string_view text)
{
    return without_leading_white_space(text).empty();
}

std::string strip_trademark_signs(std::string_view text)
{
    std::string kept(text);
    for (std::string_view sign : {"\u00A9", "\u00AE", "\u2122"}) {
        for (auto at = kept.find(sign); at != std::string::npos; at = kept.find(sign, at))
            kept.erase(at, sign.size());
    }
    return kept;
}

std::string lower_case(std::string_view text)
{
    auto value = from_utf8(text);
    value.toLower(icu::Locale::getRoot());
    return to_utf8(value);
}

std::string fold_case(std::string_view text)
{
    auto value = from_utf8(text);
    value.foldCase(U_FOLD_CASE_DEFAULT);
    return to_utf8(value);
}

namespace {

bool is_cjk_block(UChar32 c)
{
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

enum class KeyCase { AsciiOnly,
    Full };

// Kept characters in order; Full lowers each one by itself, so the mapping
// never depends on its neighbours (no final-sigma rule).
template <typename Keep>
std::string key_of(std::string_view text, Keep keep, KeyCase key_case)
{
    std::string key;
    for_each_char(text, [&](char32_t c, std::string_view piece) {
        // An ill-formed byte comes as U+FFFD, which no key keeps.
        if (!keep(static_cast<UChar32>(c)))
            return true;
        // The root lowering changes no ASCII character but A-Z and no Han
        // ideograph at all: only the others go through it.
        if (key_case == KeyCase::Full && c >= 0x80 && !is_cjk_block(static_cast<UChar32>(c)))
            key += lower_case(piece);
        else if (c >= 'A' && c <= 'Z')
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        else
            key += piece;
        return true;
    });
    return key;
}

}

std::string game_name_key(std::string_view text)
{
    return key_of(text, is_alphanumeric, KeyCase::Full);
}

std::string name_match_key(std::string_view text)
{
    return key_of(text, is_alphanumeric, KeyCase::AsciiOnly);
}

std::string legacy_name_key(std::string_view text)
{
    return key_of(
        text, [](UChar32 c) { return is_alphanumeric(c) || is_cjk_block(c); }, KeyCase::Full);
}

}
