#pragma once

// Unicode-aware text rules shared by every area: white space is the Unicode
// White_Space property (U+3000 included), lower-casing and case folding are
// ICU's full mappings ("ß" folds to "ss"). Input that is not valid UTF-8 is
// read with its bad sequences as U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

bool is_white_space(char32_t code_point);

// The text from its first character that is not white space.
std::string_view without_leading_white_space(std::string_view text);

// The text without white space at either end.
std::string trim_text(std::string_view text);

// The trimmed text, or none when there is none or nothing but white space.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text);

// Whether the text is empty or nothing but white space.
bool is_blank(std::string_view text);

// The text without the signs ©, ® and ™.
std::string strip_trademark_signs(std::string_view text);

// Full lower-casing, independent of the user's locale.
std::string lower_case(std::string_view text);

// Full case folding, for comparing texts without regard to case.
std::string fold_case(std::string_view text);

// The key by which game names are matched: their letters and digits of any
// script, lower-cased, so "The Witcher 3: Wild Hunt" -> "thewitcher3wildhunt"
// and "巫师 ３" -> "巫师３". Bad UTF-8 sequences are dropped.
std::string game_name_key(std::string_view text);

// Letters and digits with only ASCII letters lowered ("Ünïcode Mod_2" ->
// "Ünïcodemod2"), for matching a mod with its companion files.
std::string name_match_key(std::string_view text);

// As game_name_key, but every code point of the CJK blocks is kept, assigned
// or not, since names of the old configuration carried them.
std::string legacy_name_key(std::string_view text);

}
