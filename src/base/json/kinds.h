#pragma once

// How each C++ value type is read and written: Kind<V>::decode(Input&, V&)
// and Kind<V>::encode(Writer&, V const&).
//
// Built in: std::string ("a string"), bool ("a boolean"), the fixed-width
// integers ("u32", "u64", "i64", ...; a negative or too large whole number is
// an invalid value, a fraction an invalid type), float ("f32"), double
// ("f64"), nlohmann::json (any value), std::optional<V> (null or absent: none),
// std::vector<V> ("a sequence") and maps from text ("a map"; a repeated key
// keeps its last value).
//
// Records and other types plug in through functions found by argument-
// dependent lookup in the type's own namespace:
//   json::RecordCodec<Game> const& json_codec(json::Tag<Game>);   // a record
//   json::EnumKind<ModKind> const& json_kind(json::Tag<ModKind>); // anything else
// where the object json_kind returns has decode(Input&, V&) and
// encode(Writer&, V const&).

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/input.h"
#include "base/json/writer.h"

namespace korvel::json {

template <typename T>
struct Tag {
};

template <typename V>
concept HasRecordCodec = requires(Input& in, V& value, Writer& out) {
    json_codec(Tag<V> {}).decode(in, value);
    json_codec(Tag<V> {}).encode(out, value);
};

template <typename V>
concept HasCustomKind = requires(Input& in, V& value, Writer& out) {
    json_kind(Tag<V> {}).decode(in, value);
    json_kind(Tag<V> {}).encode(out, value);
};

template <typename>
inline constexpr bool kUnsupported = false;

template <typename V>
struct Kind {
    static Status decode(Input& in, V& out)
    {
        if constexpr (HasRecordCodec<V>)
            return json_codec(Tag<V> {}).decode(in, out);
        else if constexpr (HasCustomKind<V>)
            return json_kind(Tag<V> {}).decode(in, out);
        else
            static_assert(kUnsupported<V>, "declare json_codec(json::Tag<V>) or json_kind(json::Tag<V>) beside the type");
    }

    static void encode(Writer& w, V const& value)
    {
        if constexpr (HasRecordCodec<V>)
            json_codec(Tag<V> {}).encode(w, value);
        else if constexpr (HasCustomKind<V>)
            json_kind(Tag<V> {}).encode(w, value);
        else
            static_assert(kUnsupported<V>, "declare json_codec(json::Tag<V>) or json_kind(json::Tag<V>) beside the type");
    }
};

template <>
struct Kind<std::string> {
    static Status decode(Input& in, std::string& out);
    static void encode(Writer& w, std::string const& value) { w.string(value); }
};

template <>
struct Kind<bool> {
    static Status decode(Input& in, bool& out);
    static void encode(Writer& w, bool value) { w.boolean(value); }
};

// The range check of whole numbers for an integer of `name` ("u32").
Decoded<std::uint64_t> decode_unsigned(Input& in, std::uint64_t max, std::string_view name);
Decoded<std::int64_t> decode_signed(Input& in, std::int64_t min, std::int64_t max, std::string_view name);

template <typename I>
constexpr std::string_view integer_name()
{
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1:
        return s ? "i8" : "u8";
    case 2:
        return s ? "i16" : "u16";
    case 4:
        return s ? "i32" : "u32";
    default:
        return s ? "i64" : "u64";
    }
}

template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Kind<I> {
    static Status decode(Input& in, I& out)
    {
        if constexpr (std::is_signed_v<I>) {
            out = static_cast<I>(KORVEL_JSON_TRY(decode_signed(
                in, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), integer_name<I>())));
        } else {
            out = static_cast<I>(KORVEL_JSON_TRY(decode_unsigned(in, std::numeric_limits<I>::max(), integer_name<I>())));
        }
        return {};
    }

    static void encode(Writer& w, I value)
    {
        if constexpr (std::is_signed_v<I>)
            w.signed_number(value);
        else
            w.unsigned_number(value);
    }
};

Decoded<double> decode_float(Input& in, std::string_view name);

template <>
struct Kind<float> {
    static Status decode(Input& in, float& out)
    {
        out = static_cast<float>(KORVEL_JSON_TRY(decode_float(in, "f32")));
        return {};
    }
    static void encode(Writer& w, float value) { w.f32(value); }
};

template <>
struct Kind<double> {
    static Status decode(Input& in, double& out)
    {
        out = KORVEL_JSON_TRY(decode_float(in, "f64"));
        return {};
    }
    static void encode(Writer& w, double value) { w.f64(value); }
};

template <>
struct Kind<nlohmann::json> {
    static Status decode(Input& in, nlohmann::json& out)
    {
        out = KORVEL_JSON_TRY(in.take_any());
        return {};
    }
    static void encode(Writer& w, nlohmann::json const& value) { w.value(value); }
};

template <>
struct Kind<nlohmann::ordered_json> {
    static Status decode(Input& in, nlohmann::ordered_json& out)
    {
        out = nlohmann::ordered_json(KORVEL_JSON_TRY(in.take_any()));
        return {};
    }
    static void encode(Writer& w, nlohmann::ordered_json const& value) { w.value(value); }
};

// An optional value read and written with another kind.
template <typename K>
struct OptionalKind {
    K inner;

    template <typename V>
    Status decode(Input& in, std::optional<V>& out) const
    {
        if (KORVEL_JSON_TRY(in.peek()) == Token::Null) {
            KORVEL_JSON_CHECK(in.take_null());
            out.reset();
            return {};
        }
        V value {};
        KORVEL_JSON_CHECK(inner.decode(in, value));
        out = std::move(value);
        return {};
    }

    template <typename V>
    void encode(Writer& w, std::optional<V> const& value) const
    {
        if (value)
            inner.encode(w, *value);
        else
            w.null();
    }
};

template <typename V>
struct Kind<std::optional<V>> {
    static Status decode(Input& in, std::optional<V>& out) { return OptionalKind<Kind<V>> {}.decode(in, out); }
    static void encode(Writer& w, std::optional<V> const& value) { OptionalKind<Kind<V>> {}.encode(w, value); }
};

template <typename V>
struct Kind<std::vector<V>> {
    static Status decode(Input& in, std::vector<V>& out)
    {
        if (KORVEL_JSON_TRY(in.peek()) != Token::Array)
            return std::unexpected(in.invalid_type("a sequence"));
        KORVEL_JSON_CHECK(in.begin_array());
        std::vector<V> list;
        for (;;) {
            auto more = in.next_element();
            if (!more) {
                (void)in.end_array();
                return std::unexpected(in.locate(std::move(more).error()));
            }
            if (!*more)
                break;
            V element {};
            if (auto read = Kind<V>::decode(in, element); !read) {
                (void)in.end_array();
                return std::unexpected(in.locate(std::move(read).error()));
            }
            list.push_back(std::move(element));
        }
        if (auto closed = in.end_array(); !closed)
            return std::unexpected(in.locate(std::move(closed).error()));
        out = std::move(list);
        return {};
    }

    static void encode(Writer& w, std::vector<V> const& list)
    {
        w.begin_array();
        for (auto const& element : list)
            Kind<V>::encode(w, element);
        w.end_array();
    }
};

template <typename M>
struct MapKind {
    using V = typename M::mapped_type;

    static Status decode(Input& in, M& out)
    {
        if (KORVEL_JSON_TRY(in.peek()) != Token::Object)
            return std::unexpected(in.invalid_type("a map"));
        KORVEL_JSON_CHECK(in.begin_object());
        M map;
        for (;;) {
            auto key = in.next_key();
            if (!key) {
                (void)in.end_object();
                return std::unexpected(in.locate(std::move(key).error()));
            }
            if (!*key)
                break;
            V value {};
            if (auto read = Kind<V>::decode(in, value); !read) {
                (void)in.end_object();
                return std::unexpected(in.locate(std::move(read).error()));
            }
            map.insert_or_assign(std::move(**key), std::move(value));
        }
        if (auto closed = in.end_object(); !closed)
            return std::unexpected(in.locate(std::move(closed).error()));
        out = std::move(map);
        return {};
    }

    static void encode(Writer& w, M const& map)
    {
        w.begin_object();
        for (auto const& [key, value] : map) {
            w.key(key);
            Kind<V>::encode(w, value);
        }
        w.end_object();
    }
};

template <typename V>
struct Kind<std::map<std::string, V>> : MapKind<std::map<std::string, V>> {
};

template <typename V>
struct Kind<std::unordered_map<std::string, V>> : MapKind<std::unordered_map<std::string, V>> {
};

// An enumeration written as the text of its value. Reading also takes the
// object form {"<name>": null}; an unknown name fails with "unknown variant
// `x`, expected `a` or `b`".
template <typename E>
class EnumKind {
public:
    EnumKind(std::initializer_list<std::pair<E, std::string_view>> values)
    {
        for (auto const& [value, name] : values) {
            m_values.push_back(value);
            m_names.push_back(name);
        }
    }

    Status decode(Input& in, E& out) const
    {
        auto index = KORVEL_JSON_TRY(in.take_unit_variant(m_names));
        out = m_values[index];
        return {};
    }

    void encode(Writer& w, E value) const
    {
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            if (m_values[i] == value) {
                w.string(m_names[i]);
                return;
            }
        }
        // Every value of the enumeration is listed; an unlisted one is a
        // programming error, written as null rather than as a wrong text.
        w.null();
    }

    std::string_view name_of(E value) const
    {
        for (std::size_t i = 0; i < m_values.size(); ++i)
            if (m_values[i] == value)
                return m_names[i];
        return {};
    }

private:
    std::vector<E> m_values;
    std::vector<std::string_view> m_names;
};

}
