/*
 * Reads JSON from a text on demand, without building a tree first: a decoder peeks at the next
 * value, then takes, enters or skips it. One cursor, m_index, moves forward over the text, and
 * faults get their line and column from it. m_first holds a flag for each open array or object,
 * m_pending_colon says that a key was read but its value not yet, and m_remaining_depth bounds the
 * nesting. A begin call that succeeds must be matched by its end call, also after a failure in
 * between, or these states no longer fit the container around it.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/json/input.h"
#include "base/text/escapes.h"

namespace korvel::json {

enum class TextInput::Code {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

namespace {

using Code = TextInput::Code;

std::string_view code_text(Code code)
{
    switch (code) {
    case Code::EofWhileParsingList:
        return "EOF while parsing a list";
    case Code::EofWhileParsingObject:
        return "EOF while parsing an object";
    case Code::EofWhileParsingString:
        return "EOF while parsing a string";
    case Code::EofWhileParsingValue:
        return "EOF while parsing a value";
    case Code::ExpectedColon:
        return "expected `:`";
    case Code::ExpectedListCommaOrEnd:
        return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd:
        return "expected `,` or `}`";
    case Code::ExpectedSomeIdent:
        return "expected ident";
    case Code::ExpectedSomeValue:
        return "expected value";
    case Code::InvalidEscape:
        return "invalid escape";
    case Code::InvalidNumber:
        return "invalid number";
    case Code::NumberOutOfRange:
        return "number out of range";
    case Code::InvalidUnicodeCodePoint:
        return "invalid unicode code point";
    case Code::ControlCharacterWhileParsingString:
        return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeAString:
        return "key must be a string";
    case Code::LoneLeadingSurrogateInHexEscape:
        return "lone leading surrogate in hex escape";
    case Code::TrailingComma:
        return "trailing comma";
    case Code::TrailingCharacters:
        return "trailing characters";
    case Code::UnexpectedEndOfHexEscape:
        return "unexpected end of hex escape";
    case Code::RecursionLimitExceeded:
        return "recursion limit exceeded";
    }
    // Each enumerator returns above, so this is reached only by a value outside the enumeration.
    return "invalid JSON";
}

// Line and column of a byte offset: the column counts the bytes of the line
// before the offset, so a fault "at" a byte reports that byte's 1-based
// column when the offset lies just past it.
Fault positioned(std::string message, std::string_view text, std::size_t index)
{
    auto before = text.substr(0, index);
    auto last_newline = before.rfind('\n');
    std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
    return Fault {std::move(message), line, index - start_of_line};
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Expects a code point that is not a surrogate and does not check it; escape_into sorts surrogates
// out first. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only start an overlong form of an ASCII
        // character. With C2 as the lowest lead, a two-byte sequence needs no range check below.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // A lead above F4 would pass 0x10FFFF whatever follows, so it is refused with the
            // stray continuation bytes.
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte lies at i + extra, so that index must still be inside the
        // text before the loop reads it.
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the end of Unicode: E0 80 80 decodes
        // to 0, which is below 0x800, and ED A0 80 decodes to 0xD800.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

}

TextInput::TextInput(std::string_view text)
    : m_text(text)
{
}

// For faults found after the bad byte was consumed: m_index lies just past it, so the column is
// that of the byte itself.
Fault TextInput::error(Code code) const
{
    return positioned(std::string(code_text(code)), m_text, m_index);
}

// For faults found while the bad byte is still unread: one is added so that the column names that
// byte. In "[x" with the cursor at 1, this reports column 2. At the end of the text there is no
// such byte, and the index stays at the text's size.
Fault TextInput::peek_error(Code code) const
{
    return positioned(std::string(code_text(code)), m_text, std::min(m_text.size(), m_index + 1));
}

// A fault that already has a place keeps it. Decoders may therefore call this at each level on the
// way out, and the innermost position wins.
Fault TextInput::locate(Fault fault) const
{
    if (fault.positioned())
        return fault;
    return positioned(std::move(fault.message), m_text, m_index);
}

// Returns the next byte without consuming it, or nothing at the end of the text. Callers advance
// m_index themselves once they accept the byte.
std::optional<unsigned char> TextInput::skip_whitespace()
{
    while (m_index < m_text.size()) {
        auto c = static_cast<unsigned char>(m_text[m_index]);
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return c;
        ++m_index;
    }
    return std::nullopt;
}

Status TextInput::colon()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingObject));
    if (*c != ':')
        return std::unexpected(peek_error(Code::ExpectedColon));
    ++m_index;
    return {};
}

// A value after an object key is read only when the decoder asks for it, so
// that a repeated key is reported right after the key itself.
Status TextInput::value_start()
{
    if (m_pending_colon) {
        // Cleared before the colon is read, so that the peek and the take that follow it for the
        // same value do not look for a second colon.
        m_pending_colon = false;
        return colon();
    }
    return {};
}

Status TextInput::enter()
{
    // The count drops before the test, so a budget of 3 allows two open levels and refuses the
    // third. On refusal the opening bracket stays unread and the begin functions push nothing onto
    // m_first, so the matching end function must not be called.
    if (--m_remaining_depth == 0)
        return std::unexpected(peek_error(Code::RecursionLimitExceeded));
    ++m_index;
    return {};
}

// Checks the rest of a literal whose first letter the caller has consumed. A wrong byte is
// consumed before it is compared, so that error() points at it.
Status TextInput::ident(std::string_view rest)
{
    for (char expected : rest) {
        if (m_index >= m_text.size())
            return std::unexpected(error(Code::EofWhileParsingValue));
        char c = m_text[m_index++];
        if (c != expected)
            return std::unexpected(error(Code::ExpectedSomeIdent));
    }
    return {};
}

// Decides by the first byte alone: "tru" is reported as Bool here and fails in take_bool. The
// colon and the whitespace are consumed but the value is not, so a second call gives the same
// answer.
Decoded<Token> TextInput::peek()
{
    KORVEL_JSON_CHECK(value_start());
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingValue));
    switch (*c) {
    case 'n':
        return Token::Null;
    case 't':
    case 'f':
        return Token::Bool;
    case '"':
        return Token::String;
    case '[':
        return Token::Array;
    case '{':
        return Token::Object;
    default:
        if (*c == '-' || is_digit(*c))
            return Token::Number;
        return std::unexpected(peek_error(Code::ExpectedSomeValue));
    }
}

// Builds the fault for a value that is well formed but of the wrong type. A scalar is read to its
// end, so that the message can show it and the position lies behind it; if it turns out malformed,
// that syntax fault is returned instead. An array or object is not entered, and the position is
// the one before its bracket.
Fault TextInput::invalid_type(std::string_view expected)
{
    if (auto ready = value_start(); !ready)
        return ready.error();
    // Zero stands for the end of the text. It matches no branch and ends as "expected value".
    auto c = skip_whitespace().value_or(0);
    Fault fault;
    if (c == 'n') {
        ++m_index;
        if (auto r = ident("ull"); !r)
            return r.error();
        fault = json::invalid_type(Found::null(), expected);
    } else if (c == 't' || c == 'f') {
        ++m_index;
        if (auto r = ident(c == 't' ? "rue" : "alse"); !r)
            return r.error();
        fault = json::invalid_type(Found::of(c == 't'), expected);
    } else if (c == '-' || is_digit(c)) {
        auto n = number();
        if (!n)
            return n.error();
        fault = json::invalid_type(n->found(), expected);
    } else if (c == '"') {
        ++m_index;
        std::string text;
        if (auto r = string_into(&text); !r)
            return r.error();
        fault = json::invalid_type(Found::of_string(text), expected);
    } else if (c == '[') {
        fault = json::invalid_type(Found::sequence(), expected);
    } else if (c == '{') {
        fault = json::invalid_type(Found::map(), expected);
    } else {
        return peek_error(Code::ExpectedSomeValue);
    }
    return locate(std::move(fault));
}

Status TextInput::take_null()
{
    KORVEL_JSON_CHECK(value_start());
    skip_whitespace();
    // Steps over the first letter without looking at it: the caller must have had Token::Null from
    // peek().
    ++m_index;
    return ident("ull");
}

Decoded<bool> TextInput::take_bool()
{
    KORVEL_JSON_CHECK(value_start());
    auto c = skip_whitespace().value_or(0);
    ++m_index;
    // Whatever is not a 't' is taken for the start of "false", which relies on peek() having
    // returned Token::Bool; ident() then checks the remaining letters.
    bool value = c == 't';
    KORVEL_JSON_CHECK(ident(value ? "rue" : "alse"));
    return value;
}

Decoded<Number> TextInput::take_number()
{
    KORVEL_JSON_CHECK(value_start());
    skip_whitespace();
    return number();
}

// Expects the cursor on the number's first byte. One pass checks the JSON grammar and adds up the
// integer part; a number with a point, an exponent or too many digits is then converted again from
// its whole span as a double.
Decoded<Number> TextInput::number()
{
    std::size_t start = m_index;
    bool positive = true;
    if (m_index < m_text.size() && m_text[m_index] == '-') {
        positive = false;
        ++m_index;
    }
    // Gives 0 at the end of the text. That is no digit, sign, point or exponent letter, so the
    // tests below need no bounds check of their own.
    auto peek_byte = [&]() -> unsigned char {
        return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : 0;
    };
    if (m_index >= m_text.size())
        return std::unexpected(error(Code::InvalidNumber));
    unsigned char first = peek_byte();
    ++m_index;
    std::uint64_t significand = 0;
    bool overflow = false;
    // A zero may not be followed by another digit: "0" and "0.5" pass, "01" fails at the 1.
    if (first == '0') {
        if (is_digit(peek_byte()))
            return std::unexpected(peek_error(Code::InvalidNumber));
    } else if (first >= '1' && first <= '9') {
        significand = first - '0';
        while (is_digit(peek_byte())) {
            std::uint64_t digit = peek_byte() - '0';
            constexpr auto max = std::numeric_limits<std::uint64_t>::max();
            // Tests before multiplying, as the sum would wrap. The maximum is
            // 18446744073709551615, so after 1844674407370955161 a digit 5 still fits and a 6 does
            // not.
            if (!overflow && (significand > max / 10 || (significand == max / 10 && digit > max % 10)))
                overflow = true;
            if (!overflow)
                significand = significand * 10 + digit;
            // Digits are consumed after an overflow too, because the conversion to double needs
            // the complete span.
            ++m_index;
        }
    } else {
        return std::unexpected(error(Code::InvalidNumber));
    }
    // A whole number too large for 64 bits is kept as a rounded double instead of being refused,
    // so 18446744073709551616 comes out as Kind::Float.
    bool is_float = overflow;
    if (peek_byte() == '.') {
        is_float = true;
        ++m_index;
        bool any_digit = false;
        while (is_digit(peek_byte())) {
            ++m_index;
            any_digit = true;
        }
        // JSON wants a digit after the point: "1.x" is an invalid number, while "1." at the end of
        // the text is reported as cut off.
        if (!any_digit) {
            if (m_index < m_text.size())
                return std::unexpected(peek_error(Code::InvalidNumber));
            return std::unexpected(peek_error(Code::EofWhileParsingValue));
        }
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        is_float = true;
        ++m_index;
        if (peek_byte() == '+' || peek_byte() == '-')
            ++m_index;
        if (m_index >= m_text.size())
            return std::unexpected(error(Code::EofWhileParsingValue));
        unsigned char c = peek_byte();
        // Consumed before the check, so that error() gives the column of the byte that should have
        // been a digit.
        ++m_index;
        if (!is_digit(c))
            return std::unexpected(error(Code::InvalidNumber));
        while (is_digit(peek_byte()))
            ++m_index;
    }

    Number n;
    if (!is_float) {
        if (positive) {
            n.kind = Number::Kind::Unsigned;
            n.unsigned_value = significand;
            return n;
        }
        // Minus zero is not an integer, and neither is anything below i64's range.
        if (significand != 0 && significand <= (std::uint64_t(1) << 63)) {
            n.kind = Number::Kind::Signed;
            // The magnitude 2^63 has no positive counterpart in int64_t, and negating it after the
            // cast would overflow, so the minimum is returned directly.
            n.signed_value = significand == (std::uint64_t(1) << 63)
                ? std::numeric_limits<std::int64_t>::min()
                : -static_cast<std::int64_t>(significand);
            return n;
        }
    }
    n.kind = Number::Kind::Float;
    auto span = m_text.substr(start, m_index - start);
    double value = 0;
    // The span includes the minus sign, so "-0" arrives here and keeps its sign as -0.0.
    auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Tiny values round to zero; only huge ones are out of range.
        double probe = std::strtod(std::string(span).c_str(), nullptr);
        // from_chars uses one error code for both too large and too small. strtod tells them
        // apart: 1e400 gives infinity and is refused, 1e-400 gives zero and passes. It needs the
        // std::string copy because the span has no terminating zero.
        if (std::isinf(probe))
            return std::unexpected(error(Code::NumberOutOfRange));
        value = positive ? 0.0 : -0.0;
    }
    n.float_value = value;
    return n;
}

Decoded<std::uint16_t> TextInput::hex4()
{
    if (m_index + 4 > m_text.size()) {
        // Moves to the end first, so that the fault is placed where the text stops and not at the
        // start of the escape.
        m_index = m_text.size();
        return std::unexpected(error(Code::EofWhileParsingString));
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hex_digit_value(m_text[m_index]);
        ++m_index;
        if (v < 0)
            return std::unexpected(error(Code::InvalidEscape));
        // Each digit shifts the earlier ones up by four bits: "20AC" goes through 0x2, 0x20 and
        // 0x20A to 0x20AC. Four digits fill the 16 bits exactly.
        n = static_cast<std::uint16_t>((n << 4) + v);
    }
    return n;
}

// Expects the backslash to be consumed. A null out checks the escape without storing its
// character.
Status TextInput::escape_into(std::string* out)
{
    if (m_index >= m_text.size())
        return std::unexpected(error(Code::EofWhileParsingString));
    char c = m_text[m_index++];
    char plain = 0;
    switch (c) {
    case '"':
        plain = '"';
        break;
    case '\\':
        plain = '\\';
        break;
    case '/':
        plain = '/';
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u':
        break;
    default:
        return std::unexpected(error(Code::InvalidEscape));
    }
    if (plain) {
        if (out)
            *out += plain;
        return {};
    }
    std::uint32_t n = KORVEL_JSON_TRY(hex4());
    // A skipped value is only checked for its shape, as a pair of escapes
    // matters only to a text that is kept.
    if (!out)
        return {};
    // A low surrogate counts only as the second half of a pair, so it cannot come first.
    if (n >= 0xDC00 && n <= 0xDFFF)
        return std::unexpected(error(Code::LoneLeadingSurrogateInHexEscape));
    // Outside the surrogate range, one escape is the complete code point.
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(*out, n);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        if (m_index >= m_text.size())
            return std::unexpected(error(Code::EofWhileParsingString));
        bool matches = m_text[m_index] == expected;
        ++m_index;
        if (!matches)
            return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    std::uint32_t low = KORVEL_JSON_TRY(hex4());
    if (low < 0xDC00 || low > 0xDFFF)
        return std::unexpected(error(Code::LoneLeadingSurrogateInHexEscape));
    // Each half carries ten bits, offset by 0x10000: D83D and DE00 give (0x3D << 10 | 0x200) +
    // 0x10000 = 0x1F600.
    append_utf8(*out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return {};
}

// Reads the rest of a string whose opening quote is consumed; out == nullptr
// checks it without keeping it. The plain run up to the next quote, escape or
// control character is found eight bytes at a time; the text is checked as
// UTF-8 only when a byte of its runs is not ASCII (an escape always writes
// valid UTF-8).
Status TextInput::string_into(std::string* out)
{
    bool ascii = true;
    // Start of the plain bytes that are not yet copied to out.
    std::size_t chunk = m_index;
    for (;;) {
        m_index = plain_run_end(m_index, ascii);
        if (m_index >= m_text.size())
            return std::unexpected(error(Code::EofWhileParsingString));
        auto c = static_cast<unsigned char>(m_text[m_index]);
        if (out)
            out->append(m_text.substr(chunk, m_index - chunk));
        if (c == '"') {
            ++m_index;
            // Checks the whole of out, so callers pass an empty string. Waiting for the closing
            // quote also means that a character is never judged by half of its bytes.
            if (out && !ascii && !valid_utf8(*out))
                return std::unexpected(error(Code::InvalidUnicodeCodePoint));
            return {};
        }
        if (c == '\\') {
            ++m_index;
            KORVEL_JSON_CHECK(escape_into(out));
            // The next run starts behind the escape, so its source bytes are not copied along with
            // the character it stands for.
            chunk = m_index;
            continue;
        }
        ++m_index;
        return std::unexpected(error(Code::ControlCharacterWhileParsingString));
    }
}

std::size_t TextInput::plain_run_end(std::size_t index, bool& ascii) const
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    char const* const data = m_text.data();
    std::size_t const size = m_text.size();
    std::uint64_t high_bytes = 0;
    // Eight bytes must remain for the copy into word; a shorter rest is left to the byte loop
    // below.
    while (index + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + index, 8);
        // A byte is special when it is below 0x20, or equal to '"' or '\\':
        // (x - k) & ~x & 0x80 marks a byte below k (for x below 0x80) or zero.
        std::uint64_t const quote = word ^ (ones * '"');
        // The XOR turns a byte equal to the sought character into zero, and subtracting one from
        // zero sets its high bit.
        std::uint64_t const backslash = word ^ (ones * '\\');
        // For a quote, 0x22 ^ 0x22 is 0, minus 1 sets the high bit, and ~word keeps it because
        // 0x22 is below 0x80. Bytes from 0x80 up are masked out. A borrow can mark a neighbour as
        // well, but it starts only at a byte that is really special, so the test for non-zero
        // holds; the byte loop finds the exact place.
        std::uint64_t const special = ((word - ones * 0x20) | (quote - ones) | (backslash - ones)) & ~word & highs;
        if (special != 0)
            break;
        // Reached only for words without a special byte, so bytes behind the closing quote do not
        // affect ascii.
        high_bytes |= word;
        index += 8;
    }
    // The flag is cleared but never set again here, so it covers all runs of one string across
    // calls.
    if ((high_bytes & highs) != 0)
        ascii = false;
    while (index < size) {
        auto c = static_cast<unsigned char>(data[index]);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
        if (c >= 0x80)
            ascii = false;
        ++index;
    }
    return index;
}

Decoded<std::string> TextInput::take_string()
{
    KORVEL_JSON_CHECK(value_start());
    skip_whitespace();
    // Passes the opening quote unchecked; peek() must have returned Token::String.
    ++m_index;
    std::string out;
    KORVEL_JSON_CHECK(string_into(&out));
    return out;
}

Status TextInput::begin_array()
{
    KORVEL_JSON_CHECK(value_start());
    skip_whitespace();
    KORVEL_JSON_CHECK(enter());
    // True until the first element is asked for, as no comma may stand before it.
    m_first.push_back(true);
    return {};
}

// On true the cursor is at the start of an element, which must be read or skipped before the next
// call. On false the closing bracket stays unread for end_array(), so further calls give false
// again; RecordCodec::visit_array relies on that when several trailing fields have defaults.
Decoded<bool> TextInput::next_element()
{
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingList));
    if (*c == ']')
        return false;
    // The byte itself is not judged here: "[,1]" gets true and fails when the element is peeked.
    if (m_first.back()) {
        m_first.back() = false;
        return true;
    }
    if (*c != ',')
        return std::unexpected(peek_error(Code::ExpectedListCommaOrEnd));
    ++m_index;
    auto next = skip_whitespace();
    if (!next)
        return std::unexpected(peek_error(Code::EofWhileParsingValue));
    if (*next == ']')
        return std::unexpected(peek_error(Code::TrailingComma));
    return true;
}

Status TextInput::end_array()
{
    // The state is undone before anything can fail, so the enclosing container finds its own flag
    // and depth even when the bracket is missing.
    m_first.pop_back();
    ++m_remaining_depth;
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingList));
    if (*c == ']') {
        ++m_index;
        return {};
    }
    // A comma is met when the caller stopped before the end, as a record does with surplus values.
    // For a record of one field, "[1,2]" fails with trailing characters and "[1,]" with a trailing
    // comma.
    if (*c == ',') {
        ++m_index;
        auto next = skip_whitespace();
        if (next && *next == ']')
            return std::unexpected(peek_error(Code::TrailingComma));
    }
    return std::unexpected(peek_error(Code::TrailingCharacters));
}

Status TextInput::begin_object()
{
    KORVEL_JSON_CHECK(value_start());
    skip_whitespace();
    KORVEL_JSON_CHECK(enter());
    m_first.push_back(true);
    return {};
}

// Returns the next key with its escapes resolved, or an empty optional at the closing brace, which
// is left for end_object(). The colon and the value stay unread until a value function asks for
// them.
Decoded<std::optional<std::string>> TextInput::next_key()
{
    // The value of the previous key was not asked for: pass over it.
    if (m_pending_colon)
        KORVEL_JSON_CHECK(skip());
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingObject));
    if (*c == '}')
        return std::optional<std::string> {};
    if (m_first.back()) {
        m_first.back() = false;
    } else {
        if (*c != ',')
            return std::unexpected(peek_error(Code::ExpectedObjectCommaOrEnd));
        ++m_index;
        c = skip_whitespace();
    }
    // Catches a text that ends right after the comma, since c was read again there.
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingValue));
    if (*c == '}')
        return std::unexpected(peek_error(Code::TrailingComma));
    if (*c != '"')
        return std::unexpected(peek_error(Code::KeyMustBeAString));
    ++m_index;
    std::string key;
    KORVEL_JSON_CHECK(string_into(&key));
    m_pending_colon = true;
    return std::optional<std::string>(std::move(key));
}

Status TextInput::end_object()
{
    m_first.pop_back();
    ++m_remaining_depth;
    // A decoder may stop right after a key, for example at a duplicate. A flag left set would make
    // the enclosing container look for a colon that belongs to this object.
    m_pending_colon = false;
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingObject));
    if (*c == '}') {
        ++m_index;
        return {};
    }
    if (*c == ',')
        return std::unexpected(peek_error(Code::TrailingComma));
    return std::unexpected(peek_error(Code::TrailingCharacters));
}

// Passes over one complete value, including the colon before it, with the same syntax checks on
// structure and literals as a real read. It calls itself for nested values, and the depth limit in
// enter() bounds that recursion.
Status TextInput::skip()
{
    auto token = KORVEL_JSON_TRY(peek());
    switch (token) {
    case Token::Null:
        return take_null();
    case Token::Bool:
        KORVEL_JSON_CHECK(take_bool());
        return {};
    case Token::Number:
        KORVEL_JSON_CHECK(take_number());
        return {};
    case Token::String:
        // peek() left the cursor on the quote; the null target avoids building a text that is
        // thrown away.
        ++m_index;
        return string_into(nullptr);
    case Token::Array: {
        KORVEL_JSON_CHECK(begin_array());
        while (KORVEL_JSON_TRY(next_element()))
            KORVEL_JSON_CHECK(skip());
        return end_array();
    }
    case Token::Object: {
        KORVEL_JSON_CHECK(begin_object());
        while (KORVEL_JSON_TRY(next_key()))
            KORVEL_JSON_CHECK(skip());
        return end_object();
    }
    }
    return {};
}

Decoded<std::string_view> TextInput::take_raw()
{
    // Moves past the colon and the whitespace, so that start is the first byte of the value. For a
    // key followed by " : [1, 2] ," the result is "[1, 2]", with its inner spacing kept and
    // nothing copied.
    KORVEL_JSON_CHECK(peek());
    auto start = m_index;
    KORVEL_JSON_CHECK(skip());
    return m_text.substr(start, m_index - start);
}

Decoded<nlohmann::json> TextInput::take_any()
{
    auto token = KORVEL_JSON_TRY(peek());
    switch (token) {
    case Token::Null:
        KORVEL_JSON_CHECK(take_null());
        return nlohmann::json(nullptr);
    case Token::Bool:
        return nlohmann::json(KORVEL_JSON_TRY(take_bool()));
    case Token::Number: {
        auto n = KORVEL_JSON_TRY(take_number());
        // The number's kind carries over to the tree: 1 is stored as unsigned, -1 as signed and
        // 1.0 as a float.
        switch (n.kind) {
        case Number::Kind::Unsigned:
            return nlohmann::json(n.unsigned_value);
        case Number::Kind::Signed:
            return nlohmann::json(n.signed_value);
        case Number::Kind::Float:
            return nlohmann::json(n.float_value);
        }
        return nlohmann::json(n.float_value);
    }
    case Token::String:
        return nlohmann::json(KORVEL_JSON_TRY(take_string()));
    case Token::Array: {
        auto out = nlohmann::json::array();
        KORVEL_JSON_CHECK(begin_array());
        while (KORVEL_JSON_TRY(next_element()))
            out.push_back(KORVEL_JSON_TRY(take_any()));
        KORVEL_JSON_CHECK(end_array());
        return out;
    }
    case Token::Object: {
        auto out = nlohmann::json::object();
        KORVEL_JSON_CHECK(begin_object());
        // Assigning through the key lets a repeated key keep its last value. nlohmann::json sorts
        // object keys, so their order in the text is not preserved.
        while (auto key = KORVEL_JSON_TRY(next_key()))
            out[*key] = KORVEL_JSON_TRY(take_any());
        KORVEL_JSON_CHECK(end_object());
        return out;
    }
    }
    return nlohmann::json(nullptr);
}

// Accepts a variant as its plain name or as an object with that name and null, and returns its
// index in variants. EnumKind uses the index to look up the value at the same place in its own
// list.
Decoded<std::size_t> TextInput::take_unit_variant(std::span<std::string_view const> variants)
{
    auto find = [&](std::string const& name) -> Decoded<std::size_t> {
        auto it = std::find(variants.begin(), variants.end(), name);
        // Placed at once, while the cursor is just behind the name and before a colon is read.
        if (it == variants.end())
            return std::unexpected(locate(unknown_variant(name, variant_list(variants))));
        return static_cast<std::size_t>(it - variants.begin());
    };
    KORVEL_JSON_CHECK(value_start());
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(Code::EofWhileParsingValue));
    if (*c == '"') {
        ++m_index;
        std::string name;
        KORVEL_JSON_CHECK(string_into(&name));
        return find(name);
    }
    if (*c != '{')
        return std::unexpected(peek_error(Code::ExpectedSomeValue));
    // Opens the object without a flag in m_first, because exactly one key is allowed and
    // next_key() is not used. The depth taken here is therefore given back by hand below.
    KORVEL_JSON_CHECK(enter());
    auto name_start = skip_whitespace();
    if (!name_start || *name_start != '"')
        return std::unexpected(invalid_type("variant identifier"));
    ++m_index;
    std::string name;
    KORVEL_JSON_CHECK(string_into(&name));
    auto index = KORVEL_JSON_TRY(find(name));
    KORVEL_JSON_CHECK(colon());
    auto unit = skip_whitespace();
    if (!unit || *unit != 'n')
        return std::unexpected(invalid_type("unit"));
    ++m_index;
    KORVEL_JSON_CHECK(ident("ull"));
    ++m_remaining_depth;
    auto close = skip_whitespace();
    if (!close)
        return std::unexpected(error(Code::EofWhileParsingObject));
    // A second key is refused as well: after the null only whitespace may come before the brace.
    if (*close != '}')
        return std::unexpected(error(Code::ExpectedSomeValue));
    ++m_index;
    return index;
}

// To be called after the outermost value, when nothing but whitespace may remain: "1 2" fails at
// column 3.
Status TextInput::finish()
{
    if (skip_whitespace())
        return std::unexpected(peek_error(Code::TrailingCharacters));
    return {};
}

}
