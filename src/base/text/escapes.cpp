/*
 * Writes bytes as hexadecimal digits or percent-escapes and decodes the latter, with
 * hex_digit_value as the shared digit reader.
 */
#include "base/text/escapes.h"

namespace korvel {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string hex_encode_lower(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Read as unsigned char, so that the shift yields an index from 0 to 15.
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

void append_percent_escape(std::string& out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

bool is_percent_escape_at(std::string_view text, std::size_t at)
{
    // The bounds test comes first; a text ending in "%4" holds no escape.
    return at + 2 < text.size() && text[at] == '%' && hex_digit_value(text[at + 1]) >= 0
        && hex_digit_value(text[at + 2]) >= 0;
}

std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_percent_escape_at(text, i)) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash.
            bytes += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            // The loop adds the third step. Decoded bytes are not scanned again: "%2541" becomes
            // "%41".
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

}
