#include "commands/args.h"

#include <limits>

#include <fmt/format.h>

namespace korvel::commands {

using nlohmann::json;

Payload Payload::from_body(std::string const& body)
{
    if (body.empty())
        return Payload { json::object() };
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return Payload { Bytes { body } };
    return Payload { std::move(parsed) };
}

static std::string float_text(double value)
{
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

static std::string quoted(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string describe_value(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string:
        return "string " + quoted(value.get_ref<std::string const&>());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "bytes";
    }
}

std::string invalid_type(json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string invalid_value(json const& value, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_value(value), expected);
}

std::string expected_word(ArgKind kind, std::string_view record)
{
    switch (kind) {
    case ArgKind::String:
    case ArgKind::OptString:
        return "a string";
    case ArgKind::Bool:
    case ArgKind::OptBool:
        return "a boolean";
    case ArgKind::OptU32:
        return "u32";
    case ArgKind::U64:
    case ArgKind::OptU64:
        return "u64";
    case ArgKind::OptF32:
        return "f32";
    case ArgKind::F64:
        return "f64";
    case ArgKind::I64:
    case ArgKind::OptI64:
        return "i64";
    case ArgKind::StringList:
    case ArgKind::OptStringList:
    case ArgKind::RecordList:
        return "a sequence";
    case ArgKind::Record:
    case ArgKind::OptRecord:
        return fmt::format("struct {}", record);
    }
    return "a value";
}

// An unsigned integer no larger than `max`: a negative or larger integer is a
// value error, a float or any other JSON type a type error.
static Result<std::uint64_t> read_unsigned(json const& value, std::uint64_t max, std::string_view expected)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > max)
            return fail_text(invalid_value(value, expected));
        return n;
    }
    if (value.is_number_integer())
        return fail_text(invalid_value(value, expected));
    return fail_text(invalid_type(value, expected));
}

static Result<std::int64_t> read_signed(json const& value)
{
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail_text(invalid_value(value, "i64"));
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return fail_text(invalid_type(value, "i64"));
}

static Result<std::vector<std::string>> read_strings(json const& value)
{
    if (!value.is_array())
        return fail_text(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (auto const& element : value) {
        if (!element.is_string())
            return fail_text(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<ArgValue> read_value(ArgKind kind, std::string_view record, json const& value)
{
    switch (kind) {
    case ArgKind::String:
    case ArgKind::OptString: {
        if (!value.is_string())
            return fail_text(invalid_type(value, "a string"));
        auto text = value.get<std::string>();
        if (kind == ArgKind::String)
            return ArgValue { std::move(text) };
        return ArgValue { std::optional<std::string>(std::move(text)) };
    }
    case ArgKind::Bool:
    case ArgKind::OptBool:
        if (!value.is_boolean())
            return fail_text(invalid_type(value, "a boolean"));
        if (kind == ArgKind::Bool)
            return ArgValue { value.get<bool>() };
        return ArgValue { std::optional<bool>(value.get<bool>()) };
    case ArgKind::OptU32: {
        auto n = TRY(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
        return ArgValue { std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) };
    }
    case ArgKind::U64:
    case ArgKind::OptU64: {
        auto n = TRY(read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64"));
        if (kind == ArgKind::U64)
            return ArgValue { n };
        return ArgValue { std::optional<std::uint64_t>(n) };
    }
    case ArgKind::OptF32:
        if (!value.is_number())
            return fail_text(invalid_type(value, "f32"));
        return ArgValue { std::optional<float>(static_cast<float>(value.get<double>())) };
    case ArgKind::F64:
        if (!value.is_number())
            return fail_text(invalid_type(value, "f64"));
        return ArgValue { value.get<double>() };
    case ArgKind::I64:
    case ArgKind::OptI64: {
        auto n = TRY(read_signed(value));
        if (kind == ArgKind::I64)
            return ArgValue { n };
        return ArgValue { std::optional<std::int64_t>(n) };
    }
    case ArgKind::StringList:
    case ArgKind::OptStringList: {
        auto list = TRY(read_strings(value));
        if (kind == ArgKind::StringList)
            return ArgValue { std::move(list) };
        return ArgValue { std::optional<std::vector<std::string>>(std::move(list)) };
    }
    case ArgKind::Record:
    case ArgKind::OptRecord:
    case ArgKind::RecordList:
        return ArgValue { TRY(read_record_arg(kind, record, &value)) };
    }
    return fail_text("unknown argument kind");
}

static bool is_optional(ArgKind kind)
{
    switch (kind) {
    case ArgKind::OptString:
    case ArgKind::OptBool:
    case ArgKind::OptU32:
    case ArgKind::OptU64:
    case ArgKind::OptF32:
    case ArgKind::OptI64:
    case ArgKind::OptStringList:
    case ArgKind::OptRecord:
        return true;
    default:
        return false;
    }
}

static Result<ArgValue> none_of(ArgKind kind, std::string_view record)
{
    switch (kind) {
    case ArgKind::OptString:
        return ArgValue { std::optional<std::string>() };
    case ArgKind::OptBool:
        return ArgValue { std::optional<bool>() };
    case ArgKind::OptU32:
        return ArgValue { std::optional<std::uint32_t>() };
    case ArgKind::OptU64:
        return ArgValue { std::optional<std::uint64_t>() };
    case ArgKind::OptF32:
        return ArgValue { std::optional<float>() };
    case ArgKind::OptI64:
        return ArgValue { std::optional<std::int64_t>() };
    case ArgKind::OptStringList:
        return ArgValue { std::optional<std::vector<std::string>>() };
    case ArgKind::OptRecord:
        return ArgValue { TRY(read_record_arg(kind, record, nullptr)) };
    default:
        return fail_text("not an optional kind");
    }
}

static Result<ArgValue> read_arg(CommandSpec const& command, ArgSpec const& arg, Payload const& payload)
{
    if (payload.is_bytes())
        return fail("command {} expected a value for key {} but the IPC call used a bytes payload", command.name, arg.key);
    auto const& object = std::get<json>(payload.body);
    json const* value = nullptr;
    if (object.is_object()) {
        auto it = object.find(arg.key);
        if (it != object.end())
            value = &*it;
    }
    if (value == nullptr) {
        if (is_optional(arg.kind))
            return none_of(arg.kind, arg.record);
        return fail("command {} missing required key {}", command.name, arg.key);
    }
    if (value->is_null() && is_optional(arg.kind))
        return none_of(arg.kind, arg.record);
    if (value->is_null())
        return fail_text(invalid_type(*value, expected_word(arg.kind, arg.record)));
    return read_value(arg.kind, arg.record, *value);
}

Result<ArgValues> decode_args(CommandSpec const& spec, Payload const& payload)
{
    ArgValues values;
    values.reserve(spec.args.size());
    for (auto const& arg : spec.args) {
        auto value = read_arg(spec, arg, payload);
        if (!value)
            return fail("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error());
        values.push_back(std::move(*value));
    }
    return values;
}

}
