/*
 * Decodes a call's body into typed values, one for each declared argument and in the same order,
 * so a position in the result matches the one in spec.args. decode_args chooses between two routes
 * that differ in their error wording and in how strict they are about the payload's shape. Both
 * read present values through read_value and fill absent optional ones through none_of. Each kind
 * has its own alternative in ArgValue, and whoever takes a value out has to ask for exactly that
 * one.
 */
#include "commands/args.h"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "base/json/json.h"

namespace korvel::commands {

using nlohmann::json;

Payload Payload::from_body(std::string const& body)
{
    // An empty body becomes an empty object, so optional arguments come out as none and a required
    // one is reported as missing. Without this, the empty text would go to the parser.
    if (body.empty())
        return Payload {json::object()};
    auto parsed = ::korvel::json::parse_message(body);
    // Text that does not parse is no error at this point. It is kept as bytes, and decoding fails
    // later only if the command declares arguments.
    if (!parsed)
        return Payload {Bytes {body}};
    return Payload {std::move(*parsed)};
}

std::string describe_value(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return korvel::json::describe(korvel::json::Found::null());
    case json::value_t::boolean:
        return korvel::json::describe(korvel::json::Found::of(value.get<bool>()));
    case json::value_t::number_integer:
        return korvel::json::describe(korvel::json::Found::of_signed(value.get<std::int64_t>()));
    case json::value_t::number_unsigned:
        return korvel::json::describe(korvel::json::Found::of_unsigned(value.get<std::uint64_t>()));
    case json::value_t::number_float:
        return korvel::json::describe(korvel::json::Found::of_float(value.get<double>()));
    case json::value_t::string:
        return korvel::json::describe(korvel::json::Found::of_string(value.get_ref<std::string const&>()));
    case json::value_t::array:
        return korvel::json::describe(korvel::json::Found::sequence());
    // Objects are described here, along with any type not listed above.
    default:
        return korvel::json::describe(korvel::json::Found::map());
    }
}

std::string invalid_type(json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string describe_kind(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean";
    // Signed and unsigned numbers share one word, as the JSON library's split between them means
    // nothing to the caller.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer";
    case json::value_t::number_float:
        return "floating point";
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    // Strings have no case of their own, so a string is described as "value".
    default:
        return "value";
    }
}

// The optional and required forms of a kind share a word, so the message does not show that null
// would have been accepted. The record name is used only for a single record; a list of records is
// just "a sequence".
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

// A present, non-null value read by the same kinds as the records' fields, so
// an argument and a record field give the same texts.
template <typename T>
static Result<ArgValue> read_kind(json const& value)
{
    return ArgValue {TRY(korvel::json::read_value<T>(value))};
}

template <typename T>
static Result<ArgValue> read_optional_kind(json const& value)
{
    // Wrapping the value gives it the same alternative that none_of uses for an absent one, so a
    // command reads both through one type.
    return ArgValue {std::optional<T>(TRY(korvel::json::read_value<T>(value)))};
}

Result<ArgValue> read_value(ArgKind kind, std::string_view record, json const& value)
{
    // The kind decides the stored type as well as how the value is read: "a" becomes std::string
    // for String but std::optional<std::string> for OptString. Asking the variant for the wrong
    // one of the two throws.
    switch (kind) {
    case ArgKind::String:
    case ArgKind::OptString:
        return kind == ArgKind::OptString ? read_optional_kind<std::string>(value) : read_kind<std::string>(value);
    case ArgKind::Bool:
    case ArgKind::OptBool:
        return kind == ArgKind::OptBool ? read_optional_kind<bool>(value) : read_kind<bool>(value);
    case ArgKind::OptU32:
        return read_optional_kind<std::uint32_t>(value);
    case ArgKind::U64:
    case ArgKind::OptU64:
        return kind == ArgKind::OptU64 ? read_optional_kind<std::uint64_t>(value) : read_kind<std::uint64_t>(value);
    case ArgKind::OptF32:
        return read_optional_kind<float>(value);
    case ArgKind::F64:
        return read_kind<double>(value);
    case ArgKind::I64:
    case ArgKind::OptI64:
        return kind == ArgKind::OptI64 ? read_optional_kind<std::int64_t>(value) : read_kind<std::int64_t>(value);
    case ArgKind::StringList:
    case ArgKind::OptStringList:
        return kind == ArgKind::OptStringList ? read_optional_kind<std::vector<std::string>>(value) : read_kind<std::vector<std::string>>(value);
    case ArgKind::Record:
    case ArgKind::OptRecord:
    case ArgKind::RecordList:
        // Records are read elsewhere by name, and the pointer tells whether there is a value:
        // none_of passes nullptr for an absent optional record.
        return ArgValue {TRY(read_record_arg(kind, record, &value))};
    }
    return fail_text("unknown argument kind");
}

static bool is_optional(ArgKind kind)
{
    // This list has to agree with the cases in none_of. A kind added only here would fail with
    // "not an optional kind" whenever its argument is absent.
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
    // An empty optional still needs its exact type, since an empty optional<bool> and an empty
    // optional<string> are different alternatives of the variant.
    switch (kind) {
    case ArgKind::OptString:
        return ArgValue {std::optional<std::string>()};
    case ArgKind::OptBool:
        return ArgValue {std::optional<bool>()};
    case ArgKind::OptU32:
        return ArgValue {std::optional<std::uint32_t>()};
    case ArgKind::OptU64:
        return ArgValue {std::optional<std::uint64_t>()};
    case ArgKind::OptF32:
        return ArgValue {std::optional<float>()};
    case ArgKind::OptI64:
        return ArgValue {std::optional<std::int64_t>()};
    case ArgKind::OptStringList:
        return ArgValue {std::optional<std::vector<std::string>>()};
    case ArgKind::OptRecord:
        return ArgValue {TRY(read_record_arg(kind, record, nullptr))};
    default:
        return fail_text("not an optional kind");
    }
}

static Result<ArgValue> read_arg(CommandSpec const& command, ArgSpec const& arg, Payload const& payload)
{
    // This has to come before std::get, which would throw on a bytes payload. Even an optional
    // argument fails here.
    if (payload.is_bytes())
        return fail("command {} expected a value for key {} but the IPC call used a bytes payload", command.name, arg.key);
    auto const& object = std::get<json>(payload.body);
    json const* value = nullptr;
    // JSON that is not an object, such as 5, counts as having no keys: optional arguments become
    // none and required ones are reported missing.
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
    // A null for a required argument is a type error, not a missing key. For a String the text is
    // "invalid type: null, expected a string".
    if (value->is_null())
        return fail_text(invalid_type(*value, expected_word(arg.kind, arg.record)));
    return read_value(arg.kind, arg.record, *value);
}

// The record-fields wording: the arguments as one object, each argument one of its fields.
static Result<ArgValue> read_field(ArgSpec const& arg, json const& object)
{
    auto it = object.find(arg.key);
    // Absent and null are the same for an optional argument. For a required one only an absent key
    // is called missing; a null goes on to read_value.
    if (it == object.end() || it->is_null()) {
        if (is_optional(arg.kind))
            return none_of(arg.kind, arg.record);
        if (it == object.end())
            return fail("missing field `{}`", arg.key);
    }
    auto value = read_value(arg.kind, arg.record, *it);
    // The detail from read_value is replaced by one that names only the kind. If 5 is refused for
    // a String, this says "invalid type: integer, expected a string", where the other wording can
    // show the number itself.
    if (!value)
        return fail("invalid type: {}, expected {}", describe_kind(*it), expected_word(arg.kind, arg.record));
    return value;
}

static Result<ArgValues> decode_fields(CommandSpec const& spec, Payload const& payload)
{
    ArgValues values;
    // A command without arguments succeeds before the payload is looked at, so bytes or a
    // non-object body do no harm to it.
    if (spec.args.empty())
        return values;
    if (payload.is_bytes())
        return fail("invalid args for command `{}`: the arguments are not JSON", spec.name);
    auto const& object = std::get<json>(payload.body);
    // This is stricter than read_arg: a body of 5 fails the whole call, even if every argument is
    // optional.
    if (!object.is_object())
        return fail("invalid args for command `{}`: expected an object of arguments", spec.name);
    values.reserve(spec.args.size());
    for (auto const& arg : spec.args) {
        auto value = read_field(arg, object);
        // The first argument that fails ends the loop, and the values read so far are dropped with
        // the vector.
        if (!value)
            return fail("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error());
        values.push_back(std::move(*value));
    }
    return values;
}

Result<ArgValues> decode_args(CommandSpec const& spec, Payload const& payload)
{
    if (spec.wording == ArgWording::RecordFields)
        return decode_fields(spec, payload);
    ArgValues values;
    values.reserve(spec.args.size());
    // With no declared arguments the loop does not run, so this route accepts any payload for such
    // a command too.
    for (auto const& arg : spec.args) {
        auto value = read_arg(spec, arg, payload);
        if (!value)
            return fail("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error());
        values.push_back(std::move(*value));
    }
    return values;
}

}
