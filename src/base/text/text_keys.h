#pragma once

// Whole-text filters and leading runs that the readers of web pages, SteamCMD
// output and mod metadata share. White space is Unicode White_Space.

#include <string>
#include <string_view>

namespace korvel {

std::string keep_ascii_digits(std::string_view text);
std::string strip_whitespace(std::string_view text);
// Without white space, "-" and "_" ("Better - Faster_Mod" -> "BetterFasterMod").
std::string strip_spaces_dashes_underscores(std::string_view text);

// The longest prefix whose characters pass the run's test.
std::string_view ascii_alnum_of_piece(std::string_view text);
std::string_view take_until_space_or_gt(std::string_view text);
std::string_view take_until_char(std::string_view text, char32_t stop);
std::string_view digits_of_piece(std::string_view text);
std::string_view digits_and_dots(std::string_view text);

}
