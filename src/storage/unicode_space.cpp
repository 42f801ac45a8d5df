#include "storage/unicode_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace korvel::storage {

bool is_unicode_white_space(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

char32_t next_code_point(std::string_view text, std::size_t& offset)
{
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    int32_t index = static_cast<int32_t>(offset);
    int32_t length = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    offset = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_white_space(next_code_point(text, next)))
            break;
        begin = next;
    }
    std::size_t end = begin;
    std::size_t offset = begin;
    while (offset < text.size()) {
        bool space = is_unicode_white_space(next_code_point(text, offset));
        if (!space)
            end = offset;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

}
