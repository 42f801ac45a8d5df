/*
 * Decodes texts, booleans and numbers from an Input into C++ values. Each function peeks first, so
 * that a value of another type is reported through invalid_type and never taken as the wrong kind,
 * then takes the value and hands it on. The integer functions work in 64 bits and check the range
 * given by their caller; the Kind templates narrow the result afterwards and rely on that check.
 */
#include "base/json/kinds.h"

namespace korvel::json {

Status Kind<std::string>::decode(Input& in, std::string& out)
{
    if (KORVEL_JSON_TRY(in.peek()) != Token::String)
        return std::unexpected(in.invalid_type("a string"));
    out = KORVEL_JSON_TRY(in.take_string());
    return {};
}

Status Kind<bool>::decode(Input& in, bool& out)
{
    if (KORVEL_JSON_TRY(in.peek()) != Token::Bool)
        return std::unexpected(in.invalid_type("a boolean"));
    out = KORVEL_JSON_TRY(in.take_bool());
    return {};
}

Decoded<std::uint64_t> decode_unsigned(Input& in, std::uint64_t max, std::string_view name)
{
    if (KORVEL_JSON_TRY(in.peek()) != Token::Number)
        return std::unexpected(in.invalid_type(name));
    auto n = KORVEL_JSON_TRY(in.take_number());
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // For a u8, max is 255: 255 passes, while 256 is an invalid value and not an invalid type.
        if (n.unsigned_value > max)
            return std::unexpected(in.locate(invalid_value(n.found(), name)));
        return n.unsigned_value;
    case Number::Kind::Signed:
        return std::unexpected(in.locate(invalid_value(n.found(), name)));
    case Number::Kind::Float:
        break;
    }
    return std::unexpected(in.locate(invalid_type(n.found(), name)));
}

Decoded<std::int64_t> decode_signed(Input& in, std::int64_t min, std::int64_t max, std::string_view name)
{
    if (KORVEL_JSON_TRY(in.peek()) != Token::Number)
        return std::unexpected(in.invalid_type(name));
    auto n = KORVEL_JSON_TRY(in.take_number());
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // max is the top of a signed type and so not negative, which keeps the cast exact: for an
        // i8, 127 passes and 128 fails.
        if (n.unsigned_value > static_cast<std::uint64_t>(max))
            return std::unexpected(in.locate(invalid_value(n.found(), name)));
        return static_cast<std::int64_t>(n.unsigned_value);
    case Number::Kind::Signed:
        if (n.signed_value < min || n.signed_value > max)
            return std::unexpected(in.locate(invalid_value(n.found(), name)));
        return n.signed_value;
    // With text input, 1.0 and 1e2 land here too: a point or an exponent makes a number a float,
    // even when its value is whole.
    case Number::Kind::Float:
        break;
    }
    return std::unexpected(in.locate(invalid_type(n.found(), name)));
}

Decoded<double> decode_float(Input& in, std::string_view name)
{
    if (KORVEL_JSON_TRY(in.peek()) != Token::Number)
        return std::unexpected(in.invalid_type(name));
    auto n = KORVEL_JSON_TRY(in.take_number());
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return static_cast<double>(n.unsigned_value);
    case Number::Kind::Signed:
        return static_cast<double>(n.signed_value);
    case Number::Kind::Float:
        return n.float_value;
    }
    return n.float_value;
}

}
