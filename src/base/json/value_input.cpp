/*
 * Reads an already parsed JSON tree through a pull interface, one value at a time. A pointer marks
 * the value due next: peeking looks at it, and taking it clears the pointer. Opening a container
 * pushes a frame with the position inside it, and asking for the next element or key sets the
 * pointer again, so that call must come before each read within a container. The tree is held by
 * address and must outlive the reader.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/json/input.h"

namespace korvel::json {

Found Number::found() const
{
    switch (kind) {
    case Kind::Unsigned:
        return Found::of_unsigned(unsigned_value);
    case Kind::Signed:
        return Found::of_signed(signed_value);
    case Kind::Float:
        return Found::of_float(float_value);
    }
    // Reached only when `kind` holds none of the three cases; it keeps control from running off
    // the end.
    return Found::of_float(float_value);
}

// Two names a and b give "`a` or `b`"; three give "one of `a`, `b`, `c`".
std::string variant_list(std::span<std::string_view const> variants)
{
    switch (variants.size()) {
    case 0:
        return "there are no variants";
    case 1:
        return fmt::format("`{}`", variants[0]);
    case 2:
        return fmt::format("`{}` or `{}`", variants[0], variants[1]);
    default: {
        std::string out = "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i)
            out += fmt::format("{}`{}`", i ? ", " : "", variants[i]);
        return out;
    }
    }
}

namespace {

Found found_of(nlohmann::json const& value)
{
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::boolean:
        return Found::of(value.get<bool>());
    case T::number_unsigned:
        return Found::of_unsigned(value.get<std::uint64_t>());
    // A non-negative signed integer is reported as unsigned, the same split take_number() makes,
    // so a 5 is described alike however the tree stores it.
    case T::number_integer: {
        auto v = value.get<std::int64_t>();
        return v < 0 ? Found::of_signed(v) : Found::of_unsigned(static_cast<std::uint64_t>(v));
    }
    case T::number_float:
        return Found::of_float(value.get<double>());
    case T::string:
        return Found::of_string(value.get_ref<std::string const&>());
    case T::array:
        return Found::sequence();
    case T::object:
        return Found::map();
    default:
        return Found::null();
    }
}

}

ValueInput::ValueInput(nlohmann::json const& value)
    : m_next(&value)
{
}

nlohmann::json const& ValueInput::take()
{
    // Clearing the pointer means a value can be taken once; a second call before next_element() or
    // next_key() sets it again would dereference null.
    auto const* value = m_next;
    m_next = nullptr;
    return *value;
}

Decoded<Token> ValueInput::peek()
{
    using T = nlohmann::json::value_t;
    switch (m_next->type()) {
    case T::boolean:
        return Token::Bool;
    case T::number_unsigned:
    case T::number_integer:
    case T::number_float:
        return Token::Number;
    case T::string:
        return Token::String;
    case T::array:
        return Token::Array;
    case T::object:
        return Token::Object;
    default:
        return Token::Null;
    }
}

Fault ValueInput::invalid_type(std::string_view expected)
{
    // The qualifier is needed because this member hides the namespace function of the same name.
    // The offending value is consumed here.
    return json::invalid_type(found_of(take()), expected);
}

Status ValueInput::take_null()
{
    take();
    return {};
}

Decoded<bool> ValueInput::take_bool()
{
    // The library throws on a value that is not a boolean, so the kind has to be settled with
    // peek() beforehand.
    return take().get<bool>();
}

Decoded<Number> ValueInput::take_number()
{
    auto const& value = take();
    Number n;
    if (value.is_number_float()) {
        n.kind = Number::Kind::Float;
        n.float_value = value.get<double>();
    } else if (value.is_number_unsigned()) {
        n.kind = Number::Kind::Unsigned;
        n.unsigned_value = value.get<std::uint64_t>();
    } else {
        auto v = value.get<std::int64_t>();
        if (v < 0) {
            n.kind = Number::Kind::Signed;
            n.signed_value = v;
        } else {
            n.kind = Number::Kind::Unsigned;
            n.unsigned_value = static_cast<std::uint64_t>(v);
        }
    }
    return n;
}

Decoded<std::string> ValueInput::take_string()
{
    return take().get<std::string>();
}

Decoded<nlohmann::json> ValueInput::take_any()
{
    return take();
}

Status ValueInput::skip()
{
    // Dropping the pointer passes over the whole subtree without visiting it.
    take();
    return {};
}

// Accepts a bare name, or an object with the name as its single key and null as its value. With
// variants a and b, both "b" and {"b": null} give 1.
Decoded<std::size_t> ValueInput::take_unit_variant(std::span<std::string_view const> variants)
{
    auto const& value = take();
    std::string const* name = nullptr;
    nlohmann::json const* unit = nullptr;
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(invalid_value(Found::map(), "map with a single key"));
        name = &value.begin().key();
        unit = &value.begin().value();
    } else if (value.is_string()) {
        name = &value.get_ref<std::string const&>();
    } else {
        return std::unexpected(json::invalid_type(found_of(value), "string or map"));
    }
    auto it = std::find(variants.begin(), variants.end(), *name);
    if (it == variants.end())
        return std::unexpected(unknown_variant(*name, variant_list(variants)));
    // Checked after the name, so an unknown variant is reported ahead of a payload that is not
    // null.
    if (unit && !unit->is_null())
        return std::unexpected(json::invalid_type(found_of(*unit), "unit"));
    return static_cast<std::size_t>(it - variants.begin());
}

Status ValueInput::begin_array()
{
    m_frames.push_back(Frame {&take(), 0, {}});
    return {};
}

Decoded<bool> ValueInput::next_element()
{
    auto& frame = m_frames.back();
    if (frame.index >= frame.container->size())
        return false;
    m_next = &(*frame.container)[frame.index++];
    return true;
}

Status ValueInput::end_array()
{
    // Copied, because the frame is still needed after the pop destroys the original.
    auto frame = m_frames.back();
    m_frames.pop_back();
    // Stopping early is a fault: after two of three elements, index 2 is below size 3 and the full
    // length 3 is reported.
    if (frame.index < frame.container->size())
        return std::unexpected(invalid_length(frame.container->size(), "fewer elements in array"));
    return {};
}

Status ValueInput::begin_object()
{
    // Taken once into a reference, since the frame needs both the address and the first member of
    // the same object.
    auto const& object = take();
    m_frames.push_back(Frame {&object, 0, object.begin()});
    return {};
}

Decoded<std::optional<std::string>> ValueInput::next_key()
{
    auto& frame = m_frames.back();
    if (frame.member == frame.container->end())
        return std::optional<std::string> {};
    std::optional<std::string> key = frame.member.key();
    // The value pointer is set before the iterator moves on, so the next read gets the member
    // whose key is returned.
    m_next = &frame.member.value();
    ++frame.member;
    return key;
}

Status ValueInput::end_object()
{
    // Members not yet visited are dropped without a fault, unlike leftover elements in
    // end_array().
    m_frames.pop_back();
    return {};
}

Fault ValueInput::locate(Fault fault) const
{
    return fault;
}

}
