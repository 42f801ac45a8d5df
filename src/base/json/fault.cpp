/*
 * Builds the messages of decoding failures and prints floating-point numbers in their shortest
 * round-trip form. The fault makers return a message with no position, and those for a wrong type
 * or value have describe word what was found, with strings escaped and floats printed by
 * double_text. Both number printers go through shortest, which splits a value into digits and a
 * power of ten, and lay_out, which picks plain or exponent form.
 */
#include "base/json/fault.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace korvel::json {

std::string Fault::text() const
{
    if (!positioned())
        return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// The string as a debugging text shows it: quoted, with quotes, backslashes
// and control characters escaped, everything else as it stands.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    // Unsigned, so that bytes above 0x7F do not compare as negative and get escaped: UTF-8 text
    // passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

struct Decimal {
    bool negative = false;
    std::string digits; // no leading or trailing zeros
    int exponent = 0; // value = 0.digits... scaled so that digits * 10^exponent
};

// Lays out shortest digits the way the reader's own number texts look:
// plain decimals inside a window of magnitudes, exponent form outside it.
std::string lay_out(Decimal const& d, int max_integer_digits, int min_fraction_start)
{
    std::string out = d.negative ? "-" : "";
    int length = static_cast<int>(d.digits.size());
    int k = d.exponent;
    // Digits before the decimal point: 12.5 is "125" with k = -1, so kk = 2. Zero or less means
    // the value is below 1.
    int kk = length + k; // 10^(kk-1) <= value < 10^kk
    // Whole number: 1500 is "15" with k = 2, giving "1500.0". The ".0" keeps it readable as a
    // float.
    if (0 <= k && kk <= max_integer_digits) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_integer_digits) {
        out += d.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(kk));
    } else if (min_fraction_start < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else if (length == 1) {
        out += d.digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out += d.digits.substr(0, 1);
        out += '.';
        out += d.digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

template <typename F>
std::string shortest(F value, int max_integer_digits, int min_fraction_start)
{
    // JSON has no NaN or infinity, so both print as null.
    if (!std::isfinite(value))
        return "null";
    // Negative zero compares equal to 0, so only its sign bit keeps it apart.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // "d.ddde[+-]XX": the shortest digits that read back as the same value.
    Decimal d;
    std::size_t i = 0;
    if (text[i] == '-') {
        d.negative = true;
        ++i;
    }
    auto e = text.find('e');
    for (; i < e; ++i)
        if (text[i] != '.')
            d.digits += text[i];
    // Copied into a string because atoi needs a terminating null, which the buffer lacks. It
    // accepts the sign to_chars writes, as in "+20".
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    // Moves the point behind the last digit: "1.5e+00" becomes "15" with exponent 0 - 2 + 1 = -1.
    d.exponent = exponent - static_cast<int>(d.digits.size()) + 1;
    return lay_out(d, max_integer_digits, min_fraction_start);
}

}

std::string describe(Found const& found)
{
    switch (found.kind) {
    case Found::Kind::Null:
        return "null";
    case Found::Kind::Bool:
        return fmt::format("boolean `{}`", found.boolean);
    case Found::Kind::Unsigned:
        return fmt::format("integer `{}`", found.unsigned_value);
    case Found::Kind::Signed:
        return fmt::format("integer `{}`", found.signed_value);
    case Found::Kind::Float:
        return fmt::format("floating point `{}`", double_text(found.float_value));
    case Found::Kind::String:
        return fmt::format("string {}", quoted(found.string));
    case Found::Kind::Sequence:
        return "sequence";
    case Found::Kind::Map:
        return "map";
    }
    return "null";
}

Fault invalid_type(Found const& found, std::string_view expected)
{
    return Fault {fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

Fault invalid_value(Found const& found, std::string_view expected)
{
    return Fault {fmt::format("invalid value: {}, expected {}", describe(found), expected)};
}

Fault invalid_length(std::size_t length, std::string_view expected)
{
    return Fault {fmt::format("invalid length {}, expected {}", length, expected)};
}

Fault missing_field(std::string_view key)
{
    return Fault {fmt::format("missing field `{}`", key)};
}

Fault duplicate_field(std::string_view key)
{
    return Fault {fmt::format("duplicate field `{}`", key)};
}

// The key goes in as it stands, without the escaping that describe gives strings.
Fault unknown_field(std::string_view key)
{
    return Fault {fmt::format("unknown field `{}`", key)};
}

Fault unknown_variant(std::string_view variant, std::string_view expected_list)
{
    return Fault {fmt::format("unknown variant `{}`, expected {}", variant, expected_list)};
}

std::string float_text(float value)
{
    // Plain form from 1e-6 up to, but not including, 1e13; exponent form outside.
    return shortest(value, 13, -6);
}

std::string double_text(double value)
{
    // Plain form from 1e-5 up to, but not including, 1e16: 1e15 prints "1000000000000000.0", 1e16
    // prints "1e16".
    return shortest(value, 16, -5);
}

}
