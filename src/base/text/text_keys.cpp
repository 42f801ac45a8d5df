/*
 * Picks characters out of a text by a test on each code point. Two templates do the work: one
 * collects the matching characters from the whole text into a new string, the other returns the
 * stretch at the start that passes. The public functions only supply the test.
 */
#include "base/text/text_keys.h"

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel {

namespace {

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Keep>
std::string kept(std::string_view text, Keep keep)
{
    std::string out;
    // The piece holds the character's original bytes, so what is kept is copied unchanged.
    for_each_char(text, [&](char32_t c, std::string_view piece) {
        if (keep(c))
            out += piece;
        return true;
    });
    return out;
}

// The result is a view into the caller's text and is valid only as long as that text.
template <typename Pass>
std::string_view leading_run(std::string_view text, Pass pass)
{
    std::size_t end = 0;
    for_each_char(text, [&](char32_t c, std::string_view piece) {
        // Returning false ends the walk at the first character that does not pass.
        if (!pass(c))
            return false;
        end += piece.size();
        return true;
    });
    return text.substr(0, end);
}

}

std::string keep_ascii_digits(std::string_view text)
{
    return kept(text, is_ascii_digit);
}

std::string strip_whitespace(std::string_view text)
{
    return kept(text, [](char32_t c) { return !is_white_space(c); });
}

std::string strip_spaces_dashes_underscores(std::string_view text)
{
    return kept(text, [](char32_t c) { return !is_white_space(c) && c != '-' && c != '_'; });
}

std::string_view ascii_alnum_of_piece(std::string_view text)
{
    return leading_run(text, is_ascii_alnum);
}

std::string_view take_until_space_or_gt(std::string_view text)
{
    return leading_run(text, [](char32_t c) { return !is_white_space(c) && c != '>'; });
}

std::string_view take_until_char(std::string_view text, char32_t stop)
{
    return leading_run(text, [stop](char32_t c) { return c != stop; });
}

std::string_view digits_of_piece(std::string_view text)
{
    return leading_run(text, is_ascii_digit);
}

// "1.2.3-beta" gives "1.2.3", and "v1.2" gives an empty view.
std::string_view digits_and_dots(std::string_view text)
{
    return leading_run(text, [](char32_t c) { return is_ascii_digit(c) || c == '.'; });
}

}
