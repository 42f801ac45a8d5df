/*
 * Builds JSON text by appending to one string as calls arrive, in a compact or an indented style.
 * Values pass through a common step that writes the separator and line break due before them,
 * while object members get theirs with the key. A few flags and a depth counter describe only the
 * current position, not a stack of open containers, so the begin and end calls set them afresh.
 * Callers must balance those calls and write a key before each member's value; neither is checked.
 */
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/json/fault.h"
#include "base/json/writer.h"

namespace korvel::json {

namespace {

// The characters a JSON text must escape: the quotation mark, the backslash
// and the control characters.
constexpr bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void append_escape(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default: {
        static constexpr char kDigits[] = "0123456789abcdef";
        char const escape[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
        out.append(escape, sizeof escape);
    }
    }
}

template <typename I>
void append_integer(std::string& out, I value)
{
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room and its error code is not looked at.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}

// Whether any of the eight bytes of `word` needs an escape: the usual tests
// for a byte below a bound and for a zero byte, exact for the word as a whole.
constexpr bool word_needs_escape(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A byte such as 0x1F wraps when 0x20 is subtracted and sets its high bit; `~word` keeps bytes
    // from 0x80 up, as in UTF-8 text, from counting. A borrow may also mark the byte above, but
    // only when a lower byte really matched, so the yes or no for the word stays right.
    auto const below_space = (word - kOnes * 0x20) & ~word & kHighs;
    // XOR turns a byte equal to the quotation mark into zero, which the zero-byte test below then
    // finds.
    auto const quote = word ^ (kOnes * '"');
    auto const backslash = word ^ (kOnes * '\\');
    auto const zero_in_quote = (quote - kOnes) & ~quote & kHighs;
    auto const zero_in_backslash = (backslash - kOnes) & ~backslash & kHighs;
    return (below_space | zero_in_quote | zero_in_backslash) != 0;
}

// Runs of characters that need no escape go in whole; eight bytes are looked
// at at once until one of them may need an escape.
void append_escaped(std::string& out, std::string_view text)
{
    out += '"';
    char const* const data = text.data();
    std::size_t const size = text.size();
    // Start of the text not yet copied. For ab"c, the quotation mark at 2 flushes ab and moves
    // this to 3; the final append adds c.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            // memcpy allows a load from any alignment, and byte order does not matter because the
            // test asks only whether some byte matches.
            std::memcpy(&word, data + i, sizeof word);
            if (!word_needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        // Reached for the last bytes of the text or a word with a match; it moves one byte, then
        // the word test is tried again from there.
        auto c = static_cast<unsigned char>(data[i]);
        if (needs_escape(c)) {
            out.append(data + run, i - run);
            append_escape(out, c);
            run = i + 1;
        }
        ++i;
    }
    out.append(data + run, size - run);
    out += '"';
}

Writer::Writer(Style style)
    : m_style(style)
{
}

void Writer::newline()
{
    // A line break and the indentation of the usual depths in one append.
    static constexpr std::string_view kBreak = "\n                                ";
    // One line break plus two spaces per level: depth 2 gives 5.
    auto const width = 1 + static_cast<std::size_t>(m_depth) * 2;
    if (width <= kBreak.size()) {
        m_out.append(kBreak.data(), width);
        return;
    }
    m_out += '\n';
    m_out.append(width - 1, ' ');
}

// Array elements get their separator here; object members get it from key().
void Writer::before_value()
{
    // key() has already written the comma and indentation, so the value follows directly on its
    // line.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container around it and so gets no separator.
    if (m_depth == 0)
        return;
    if (!m_first)
        m_out += ',';
    m_first = false;
    if (m_style == Style::Pretty)
        newline();
}

void Writer::null()
{
    before_value();
    m_out += "null";
    m_has_value = true;
}

void Writer::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
    m_has_value = true;
}

void Writer::unsigned_number(std::uint64_t value)
{
    before_value();
    append_integer(m_out, value);
    m_has_value = true;
}

void Writer::signed_number(std::int64_t value)
{
    before_value();
    append_integer(m_out, value);
    m_has_value = true;
}

void Writer::f32(float value)
{
    before_value();
    m_out += float_text(value);
    m_has_value = true;
}

void Writer::f64(double value)
{
    before_value();
    m_out += double_text(value);
    m_has_value = true;
}

// The text goes in unescaped and unchecked, so it must already be one complete JSON value.
void Writer::raw_value(std::string_view text)
{
    before_value();
    m_out += text;
    m_has_value = true;
}

void Writer::string(std::string_view value)
{
    before_value();
    append_escaped(m_out, value);
    m_has_value = true;
}

void Writer::begin_array()
{
    // Must run before the depth grows, since the comma and indentation belong to the enclosing
    // container.
    before_value();
    ++m_depth;
    m_first = true;
    // Stays false if nothing is written inside, which lets end_array() print an empty array as []
    // even in the pretty style.
    m_has_value = false;
    m_out += '[';
}

void Writer::end_array()
{
    // Lowered first so that the closing bracket lines up with the enclosing level.
    --m_depth;
    if (m_style == Style::Pretty && m_has_value)
        newline();
    m_out += ']';
    // The closed array counts as an element of its parent. Without this, [[],1] would lose its
    // comma, because the inner begin_array() left the flag true.
    m_first = false;
    m_has_value = true;
}

void Writer::begin_object()
{
    before_value();
    ++m_depth;
    m_first = true;
    m_has_value = false;
    m_out += '{';
}

void Writer::key(std::string_view key)
{
    if (!m_first)
        m_out += ',';
    m_first = false;
    if (m_style == Style::Pretty)
        newline();
    append_escaped(m_out, key);
    if (m_style == Style::Pretty)
        m_out.append(": ", 2);
    else
        m_out += ':';
    m_after_key = true;
}

void Writer::end_object()
{
    --m_depth;
    if (m_style == Style::Pretty && m_has_value)
        newline();
    m_out += '}';
    m_first = false;
    m_has_value = true;
}

// A template because the library's sorted and insertion-ordered trees are different types that
// share the same kind enumeration. Containers recurse, so stack use grows with nesting, and
// members come out in the tree's own iteration order.
template <typename J>
void Writer::any(J const& value)
{
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::boolean:
        boolean(value.template get<bool>());
        return;
    case T::number_unsigned:
        unsigned_number(value.template get<std::uint64_t>());
        return;
    case T::number_integer:
        signed_number(value.template get<std::int64_t>());
        return;
    case T::number_float:
        f64(value.template get<double>());
        return;
    case T::string:
        string(value.template get_ref<std::string const&>());
        return;
    case T::array:
        begin_array();
        for (auto const& element : value)
            any(element);
        end_array();
        return;
    case T::object:
        begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            key(it.key());
            any(it.value());
        }
        end_object();
        return;
    default:
        null();
        return;
    }
}

void Writer::value(nlohmann::json const& value)
{
    any(value);
}

void Writer::value(nlohmann::ordered_json const& value)
{
    any(value);
}

}
