#include <fmt/format.h>

#include "base/json/fault.h"
#include "base/json/writer.h"

namespace korvel::json {

void append_escaped(std::string& out, std::string_view text)
{
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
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
        default:
            if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out += ch;
        }
    }
    out += '"';
}

Writer::Writer(Style style)
    : m_style(style)
{
}

void Writer::newline()
{
    m_out += '\n';
    m_out.append(static_cast<std::size_t>(m_depth) * 2, ' ');
}

// Array elements get their separator here; object members get it from key().
void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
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
    m_out += fmt::format("{}", value);
    m_has_value = true;
}

void Writer::signed_number(std::int64_t value)
{
    before_value();
    m_out += fmt::format("{}", value);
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
    before_value();
    ++m_depth;
    m_first = true;
    m_has_value = false;
    m_out += '[';
}

void Writer::end_array()
{
    --m_depth;
    if (m_style == Style::Pretty && m_has_value)
        newline();
    m_out += ']';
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
    m_out += m_style == Style::Pretty ? ": " : ":";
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
