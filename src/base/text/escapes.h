#pragma once

// Hexadecimal digits and percent-escapes: the one codec the addresses, the
// page's command names, the JSON reader and the digests share.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// The value of one hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"), or -1.
int hex_digit_value(char c);

// Two lowercase hexadecimal digits a byte.
std::string hex_encode_lower(std::string_view bytes);

// "%" and the byte's two uppercase hexadecimal digits.
void append_percent_escape(std::string& out, unsigned char byte);

// Whether a "%" and two hexadecimal digits start at `at`.
bool is_percent_escape_at(std::string_view text, std::size_t at);

// Every "%" followed by two hexadecimal digits becomes its byte; everything
// else, a lone "%" and "+" too, stays as it is. The bytes are not checked for
// UTF-8: a caller that shows them as text makes them lossy itself.
std::string percent_decode(std::string_view text);

}
