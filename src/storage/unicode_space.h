#pragma once

// Unicode white space (the ideographic space included) and trimming by it.

#include <string_view>

namespace korvel::storage {

bool is_unicode_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// Decodes one UTF-8 character at `offset` and moves `offset` past it; an
// invalid sequence gives U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& offset);

}
