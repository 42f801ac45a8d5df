#pragma once

// Where a decoder takes its values from: the strict reader of a file's text
// (positions, duplicate detection by the record codec, trailing characters)
// or an already parsed nlohmann::json value (a command's arguments, whose
// object keys come in ascending byte order). Kinds and record codecs are
// written once against Input and work for both.
//
// The protocol mirrors a pull parser: peek() names the next value, a take_*
// call consumes it; containers are walked with begin/next/end. A decoder that
// fails after consuming part of a container still calls end_*() before it
// returns locate(fault), so that its own faults (missing field, invalid
// length) point where reading stopped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/fault.h"

namespace korvel::json {

enum class Token { Null,
    Bool,
    Number,
    String,
    Array,
    Object };

// A number as read, its kind kept: whole non-negative numbers are Unsigned,
// negative whole numbers Signed, anything with a fraction, an exponent or
// beyond 64 bits Float.
struct Number {
    enum class Kind { Unsigned,
        Signed,
        Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    Found found() const;
};

class Input {
public:
    virtual ~Input() = default;

    // The next value's type, not consumed. Fails at the end of the text or on
    // a byte that starts no value.
    virtual Decoded<Token> peek() = 0;
    // Consumes the next value to name it in "invalid type: <found>, expected
    // <expected>".
    virtual Fault invalid_type(std::string_view expected) = 0;

    virtual Status take_null() = 0;
    virtual Decoded<bool> take_bool() = 0;
    virtual Decoded<Number> take_number() = 0;
    virtual Decoded<std::string> take_string() = 0;
    // The next value as a whole (a repeated object key keeps its last value).
    virtual Decoded<nlohmann::json> take_any() = 0;
    // Consumes the next value unread (it must still be valid JSON).
    virtual Status skip() = 0;
    // A unit enumeration value: the variant's name as a string, or an object
    // whose one key is the name and whose value is null. Gives the index into
    // `variants`.
    virtual Decoded<std::size_t> take_unit_variant(std::span<std::string_view const> variants) = 0;

    virtual Status begin_array() = 0;
    virtual Decoded<bool> next_element() = 0;
    // Fails when elements are left: from text with "trailing characters",
    // from a value with "invalid length <n>, expected fewer elements in array".
    virtual Status end_array() = 0;

    virtual Status begin_object() = 0;
    virtual Decoded<std::optional<std::string>> next_key() = 0;
    virtual Status end_object() = 0;

    // Gives a fault without a position the position where reading stands.
    virtual Fault locate(Fault fault) const = 0;
};

// Reads one value from a file's text. finish() refuses anything but
// whitespace after it.
class TextInput final : public Input {
public:
    explicit TextInput(std::string_view text);

    Status finish();
    // The next value's text as written, checked as skip() checks it: a record
    // that a caller reads on its own, apart from the file around it.
    Decoded<std::string_view> take_raw();

    Decoded<Token> peek() override;
    Fault invalid_type(std::string_view expected) override;
    Status take_null() override;
    Decoded<bool> take_bool() override;
    Decoded<Number> take_number() override;
    Decoded<std::string> take_string() override;
    Decoded<nlohmann::json> take_any() override;
    Status skip() override;
    Decoded<std::size_t> take_unit_variant(std::span<std::string_view const> variants) override;
    Status begin_array() override;
    Decoded<bool> next_element() override;
    Status end_array() override;
    Status begin_object() override;
    Decoded<std::optional<std::string>> next_key() override;
    Status end_object() override;
    Fault locate(Fault fault) const override;

    enum class Code;

private:
    Fault error(Code code) const; // at the last consumed byte
    Fault peek_error(Code code) const; // at the next byte
    std::optional<unsigned char> skip_whitespace();
    Status value_start();
    Status enter();
    Status colon();
    Status ident(std::string_view rest);
    Decoded<Number> number();
    Status string_into(std::string* out);
    // The end of the run from `index` that holds no quote, escape or control
    // character; `ascii` turns false when the run holds a byte above 0x7F.
    std::size_t plain_run_end(std::size_t index, bool& ascii) const;
    Status escape_into(std::string* out);
    Decoded<std::uint16_t> hex4();
    Status ignore();
    Decoded<nlohmann::json> any();

    std::string_view m_text;
    std::size_t m_index = 0;
    int m_remaining_depth = 128;
    bool m_pending_colon = false;
    std::vector<bool> m_first; // per open container: no member read yet
};

// Reads from an nlohmann::json value, which must outlive the input.
class ValueInput final : public Input {
public:
    explicit ValueInput(nlohmann::json const& value);

    Decoded<Token> peek() override;
    Fault invalid_type(std::string_view expected) override;
    Status take_null() override;
    Decoded<bool> take_bool() override;
    Decoded<Number> take_number() override;
    Decoded<std::string> take_string() override;
    Decoded<nlohmann::json> take_any() override;
    Status skip() override;
    Decoded<std::size_t> take_unit_variant(std::span<std::string_view const> variants) override;
    Status begin_array() override;
    Decoded<bool> next_element() override;
    Status end_array() override;
    Status begin_object() override;
    Decoded<std::optional<std::string>> next_key() override;
    Status end_object() override;
    Fault locate(Fault fault) const override;

private:
    struct Frame {
        nlohmann::json const* container;
        std::size_t index = 0;
        nlohmann::json::const_iterator member;
    };
    nlohmann::json const& take();

    nlohmann::json const* m_next;
    std::vector<Frame> m_frames;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the choices of an enumeration.
std::string variant_list(std::span<std::string_view const> variants);

}
