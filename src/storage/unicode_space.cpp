/*
 * Decodes UTF-8 for callers that step through a text by character.
 */
#include "storage/unicode_space.h"

#include <unicode/utf8.h>

namespace korvel::storage {

char32_t next_code_point(std::string_view text, std::size_t& offset)
{
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    int32_t index = static_cast<int32_t>(offset);
    int32_t length = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    // Reads a byte before any length check, so `offset` must start below text.size().
    U8_NEXT(bytes, index, length, c);
    offset = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}
