#pragma once

// The strict JSON engine: read records from a file's text or from a command's
// nlohmann::json value, write them compact or pretty, with one table per record.
//
//   struct PakRule {
//       std::string id;
//       std::string pattern;
//       std::string path_type = "relative";           // the default when absent
//       std::optional<std::string> note;              // absent or null: none
//       std::vector<std::string> tags;
//   };
//
//   // In the record's namespace, so that nested uses find it by type:
//   json::RecordCodec<PakRule> const& json_codec(json::Tag<PakRule>)
//   {
//       static json::RecordCodec<PakRule> const codec{"PakRule", {
//           json::field("id", &PakRule::id).required(),
//           json::field("pattern", &PakRule::pattern).required(),
//           json::field("pathType", &PakRule::path_type),
//           json::field("note", &PakRule::note).defaulted(),
//           json::field("tags", &PakRule::tags),
//       }};
//       return codec;
//   }
//
//   Result<PakRule> a = json::read_text<PakRule>(file_text);            // positions in errors
//   Result<PakRule> b = json::read_value<PakRule>(args["rule"]);        // no positions
//   Result<std::vector<PakRule>> c = json::read_text<std::vector<PakRule>>(text, json::ByteOrderMarks::Skip);
//   std::string compact = json::write_compact(rule);
//   std::string pretty = json::write_pretty(rule);
//
// Failure texts follow one pattern: "invalid type: integer `5`, expected a
// string", "invalid value: integer `-1`, expected u32", "missing field `name`",
// "duplicate field `games`", "invalid length 1, expected struct PakRule with 5
// elements", "EOF while parsing a value", "trailing characters"; from text they
// end with " at line L column C". Enumerations: json::EnumKind (kinds.h).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/fault.h"
#include "base/json/input.h"
#include "base/json/kinds.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "base/result.h"

namespace korvel::json {

// Whether leading U+FEFF marks are passed over before the text is read; where
// they are not, a leading mark fails as "expected value at line 1 column 1".
enum class ByteOrderMarks { Refuse,
    Skip };

std::string_view skip_byte_order_marks(std::string_view text);

template <typename T>
Result<T> read_text(std::string_view text, ByteOrderMarks marks = ByteOrderMarks::Refuse)
{
    if (marks == ByteOrderMarks::Skip)
        text = skip_byte_order_marks(text);
    TextInput in(text);
    T value {};
    if (auto read = Kind<T>::decode(in, value); !read)
        return fail_text(read.error().text());
    if (auto end = in.finish(); !end)
        return fail_text(end.error().text());
    return value;
}

template <typename T>
Result<T> read_value(nlohmann::json const& json_value)
{
    ValueInput in(json_value);
    T value {};
    if (auto read = Kind<T>::decode(in, value); !read)
        return fail_text(read.error().text());
    return value;
}

// The same with a codec named explicitly, for a type read or written in more
// than one form (a stored record and the shorter answer built from it).
template <typename T>
Result<T> read_text(RecordCodec<T> const& codec, std::string_view text, ByteOrderMarks marks = ByteOrderMarks::Refuse)
{
    if (marks == ByteOrderMarks::Skip)
        text = skip_byte_order_marks(text);
    TextInput in(text);
    T value {};
    if (auto read = codec.decode(in, value); !read)
        return fail_text(read.error().text());
    if (auto end = in.finish(); !end)
        return fail_text(end.error().text());
    return value;
}

template <typename T>
Result<T> read_value(RecordCodec<T> const& codec, nlohmann::json const& json_value)
{
    ValueInput in(json_value);
    T value {};
    if (auto read = codec.decode(in, value); !read)
        return fail_text(read.error().text());
    return value;
}

template <typename T>
std::string write(RecordCodec<T> const& codec, T const& value, Style style)
{
    Writer w(style);
    codec.encode(w, value);
    return w.take();
}

// Any JSON text as a value, by the same strict rules.
inline Result<nlohmann::json> parse(std::string_view text, ByteOrderMarks marks = ByteOrderMarks::Refuse)
{
    return read_text<nlohmann::json>(text, marks);
}

// A document rewritten in place (a store move rebasing its paths): its keys
// keep their order, so the rewrite changes only what it means to change.
// Leading byte-order marks are skipped; read by the same strict rules as
// parse, and a key given twice in any object fails, so that a rewrite never
// drops one of the two silently.
Result<nlohmann::ordered_json> parse_keeping_order(std::string_view text);

// A message that is no file (the page's arguments, a second start's command
// line) read as the JSON library reads it, with its keys sorted; none when it
// is not JSON. `watch` sees each parse event, as the library's callback does.
inline std::optional<nlohmann::json> parse_message(std::string_view text, nlohmann::json::parser_callback_t watch = nullptr)
{
    auto value = nlohmann::json::parse(text, std::move(watch), false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// `expected_bytes`: room for about so long a text, made at once: a large
// text grown by doubling holds up to twice its size, and its old and new
// buffers both while it grows.
template <typename T>
std::string write(T const& value, Style style, std::size_t expected_bytes = 0)
{
    Writer w(style);
    if (expected_bytes)
        w.reserve(expected_bytes);
    Kind<T>::encode(w, value);
    return w.take();
}

template <typename T>
std::string write_compact(T const& value, std::size_t expected_bytes = 0)
{
    return write(value, Style::Compact, expected_bytes);
}

template <typename T>
std::string write_pretty(T const& value, std::size_t expected_bytes = 0)
{
    return write(value, Style::Pretty, expected_bytes);
}

}
