#pragma once

// Writes JSON text token by token. Compact: no whitespace at all. Pretty: two
// spaces per level, each member and element on its own line, ": " between key
// and value, "[]" and "{}" for empty containers, no line break at the end.
// Texts keep every character but the quotation mark, the backslash and the
// control characters as UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::json {

enum class Style { Compact,
    Pretty };

class Writer {
public:
    explicit Writer(Style style = Style::Compact);

    void null();
    void boolean(bool value);
    void unsigned_number(std::uint64_t value);
    void signed_number(std::int64_t value);
    void f32(float value);
    void f64(double value);
    void string(std::string_view value);
    // Any parsed value, its object members in the value's own order.
    void value(nlohmann::json const& value);
    void value(nlohmann::ordered_json const& value);
    // A value's JSON text put in as it is, for a record that is carried
    // through unread; the caller vouches that it is one valid value.
    void raw_value(std::string_view text);

    void begin_array();
    void end_array();
    void begin_object();
    void key(std::string_view key);
    void end_object();

    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    // Room for a text of about `bytes`, made once instead of by doubling.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    template <typename J>
    void any(J const& value);
    void before_value();
    void newline();
    void raw_string(std::string_view value);

    Style m_style;
    std::string m_out;
    int m_depth = 0;
    bool m_first = true; // no member written yet in the open container
    bool m_has_value = false; // the open container got a member
    bool m_after_key = false;
};

// The standard escapes: \" \\ \b \f \n \r \t, other control characters as
// \u00xx with lower-case digits.
void append_escaped(std::string& out, std::string_view text);

}
