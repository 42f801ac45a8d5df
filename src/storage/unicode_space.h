#pragma once

// Walking UTF-8 text by character, with the shared white-space rules.

#include <string>
#include <string_view>

#include "base/text/unicode.h"

namespace korvel::storage {

inline bool is_unicode_white_space(char32_t c)
{
    return is_white_space(c);
}

inline std::string trim_white_space(std::string_view text)
{
    return trim_text(text);
}

inline bool is_blank(std::string_view text)
{
    return trim_text(text).empty();
}

// Decodes one UTF-8 character at `offset` and moves `offset` past it; an
// invalid sequence gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& offset);

}
