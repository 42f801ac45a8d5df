#pragma once

// The reader's failure texts. Every decoding failure is a Fault: the message
// and, for failures inside a file's text, the 1-based line and column where
// reading stopped. Values that did not come from text (command arguments)
// carry no position.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::json {

struct Fault {
    std::string message;
    std::size_t line = 0; // 0: no position
    std::size_t column = 0;

    bool positioned() const { return line != 0; }
    // "<message> at line <l> column <c>", or the message alone.
    std::string text() const;
};

template <typename T>
using Decoded = std::expected<T, Fault>;
using Status = std::expected<void, Fault>;

// What the reader found where it expected something else, as named in
// "invalid type: <found>, expected <expected>".
struct Found {
    enum class Kind { Null,
        Bool,
        Unsigned,
        Signed,
        Float,
        String,
        Sequence,
        Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view string; // only valid while the fault is being made

    static Found null() { return {}; }
    static Found of(bool value)
    {
        Found f;
        f.kind = Kind::Bool;
        f.boolean = value;
        return f;
    }
    static Found of_unsigned(std::uint64_t value)
    {
        Found f;
        f.kind = Kind::Unsigned;
        f.unsigned_value = value;
        return f;
    }
    static Found of_signed(std::int64_t value)
    {
        Found f;
        f.kind = Kind::Signed;
        f.signed_value = value;
        return f;
    }
    static Found of_float(double value)
    {
        Found f;
        f.kind = Kind::Float;
        f.float_value = value;
        return f;
    }
    static Found of_string(std::string_view value)
    {
        Found f;
        f.kind = Kind::String;
        f.string = value;
        return f;
    }
    static Found sequence()
    {
        Found f;
        f.kind = Kind::Sequence;
        return f;
    }
    static Found map()
    {
        Found f;
        f.kind = Kind::Map;
        return f;
    }
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(Found const& found);

Fault invalid_type(Found const& found, std::string_view expected);
Fault invalid_value(Found const& found, std::string_view expected);
Fault invalid_length(std::size_t length, std::string_view expected);
Fault missing_field(std::string_view key);
Fault duplicate_field(std::string_view key);
Fault unknown_field(std::string_view key);
Fault unknown_variant(std::string_view variant, std::string_view expected_list);

// The shortest text that reads back as the same value, always with a decimal
// point or an exponent: 0.6f -> "0.6", 1.0 -> "1.0", 1e20 -> "1e20".
std::string float_text(float value);
std::string double_text(double value);

}

// Passes a failed Decoded/Status up as the caller's own failure.
#define KORVEL_JSON_TRY(expression)                                      \
    __extension__({                                                      \
        auto&& korvel_json_try_ = (expression);                          \
        if (!korvel_json_try_)                                           \
            return std::unexpected(std::move(korvel_json_try_).error()); \
        std::move(korvel_json_try_).value();                             \
    })

#define KORVEL_JSON_CHECK(expression)                                      \
    do {                                                                   \
        auto&& korvel_json_check_ = (expression);                          \
        if (!korvel_json_check_)                                           \
            return std::unexpected(std::move(korvel_json_check_).error()); \
    } while (false)
