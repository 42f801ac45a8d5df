#pragma once

// Reading a call's arguments by key, in the table's order. The first key that
// cannot be read ends the reading with the frame's text
// "invalid args `{key}` for command `{cmd}`: {detail}"; later keys are not read.
// In the record-fields wording (ArgWording), arguments that are not a JSON
// object fail as a whole: "invalid args for command `{cmd}`: {detail}".

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/records.h"
#include "commands/table.h"

namespace korvel::commands {

// The body of one call: parsed JSON arguments, or a raw byte body.
struct Payload {
    struct Bytes {
        std::string data;
    };
    std::variant<nlohmann::json, Bytes> body;

    // A body that parses as JSON is the arguments; anything else is raw bytes.
    // An empty body is a call without arguments.
    static Payload from_body(std::string const& body);
    bool is_bytes() const { return body.index() == 1; }
};

// One decoded argument. Records are held in std::any as T, std::optional<T> or
// std::vector<T> for the record, optional record and list kinds.
using ArgValue = std::variant<
    std::string,
    std::optional<std::string>,
    bool,
    std::optional<bool>,
    std::optional<std::uint32_t>,
    std::uint64_t,
    std::optional<std::uint64_t>,
    std::optional<float>,
    double,
    std::int64_t,
    std::optional<std::int64_t>,
    std::vector<std::string>,
    std::optional<std::vector<std::string>>,
    std::any>;

using ArgValues = std::vector<ArgValue>;

// The describer of a mismatched value: "integer `5`", "string \"A\"", "null", ...
std::string describe_value(nlohmann::json const& value);
std::string invalid_type(nlohmann::json const& value, std::string_view expected);
// The kind alone: "integer", "floating point", "sequence", "map", ...
std::string describe_kind(nlohmann::json const& value);

// The expected-kind word of a kind ("a string", "u32", "struct AddUserGameInput", ...).
std::string expected_word(ArgKind kind, std::string_view record);

// Reads one present, non-null value by its kind; the error is the detail text.
Result<ArgValue> read_value(ArgKind kind, std::string_view record, nlohmann::json const& value);

// Reads every argument of `spec` from `payload`, in order.
Result<ArgValues> decode_args(CommandSpec const& spec, Payload const& payload);

}
