#pragma once

// The table-driven record codec: a record is a plain struct, its JSON form a
// list of fields in declaration order (see json.h for an example).
//
// Reading an object: keys match exactly; unlisted keys are passed over with
// their values (a codec built with json::UnknownFields::Deny refuses the first
// one with "unknown field `k`"); a key given twice fails with "duplicate field `k`"; after the
// object, the first absent required field (in table order) fails with
// "missing field `k`"; other absent fields keep the value a default-
// constructed record has (so default member initialisers are the defaults).
// `null` is a value only for std::optional members.
//
// Reading an array: the values stand for the fields in table order. When the
// array ends early, a field with a default keeps it; the first one without
// fails with "invalid length <i>, expected struct <Name> with <n> elements".
// Surplus values fail (from text: "trailing characters"; from a value:
// "invalid length <len>, expected fewer elements in array").
//
// Any other value fails with "invalid type: <found>, expected struct <Name>".
//
// Presence of a field:
//   - a member that is not std::optional has a default, unless .required();
//   - a std::optional member is none when absent or null; in the array form
//     its position must be present unless .defaulted();
//   - a codec built with json::all_fields_default has no required field and
//     no required position.
// Writing puts every field in table order (none as null), except fields
// marked .omit_when_none(), which are left out while they hold none.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/kinds.h"

namespace korvel::json {

enum class Presence { Required,
    Defaulted,
    Optional };

template <typename T>
struct FieldSpec {
    std::string key;
    Presence presence = Presence::Defaulted;
    bool array_default = true;
    bool omit_when_none = false;
    std::function<Status(Input&, T&)> decode;
    std::function<void(Writer&, T const&)> encode;
    std::function<bool(T const&)> is_none;
};

template <typename>
struct IsOptional : std::false_type {
};

template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {
};

template <typename T, typename M, typename K>
class Field {
public:
    Field(std::string key, M T::*member, K kind)
        : m_key(std::move(key))
        , m_member(member)
        , m_kind(std::move(kind))
    {
        if constexpr (IsOptional<M>::value) {
            m_presence = Presence::Optional;
            m_array_default = false;
        }
    }

    // Absent key: "missing field `key`"; absent array position: invalid length.
    Field required() const
    {
        Field f = *this;
        f.m_presence = Presence::Required;
        f.m_array_default = false;
        return f;
    }

    // An optional field whose array position may be left out as well.
    Field defaulted() const
    {
        Field f = *this;
        f.m_array_default = true;
        return f;
    }

    // Left out of the written form while the value is none.
    Field omit_when_none() const
    {
        static_assert(IsOptional<M>::value, "only an optional field can be none");
        Field f = *this;
        f.m_omit_when_none = true;
        return f;
    }

    operator FieldSpec<T>() const
    {
        FieldSpec<T> spec;
        spec.key = m_key;
        spec.presence = m_presence;
        spec.array_default = m_array_default;
        spec.omit_when_none = m_omit_when_none;
        auto member = m_member;
        auto kind = m_kind;
        // A fault is placed where its value ended, before the record reads on.
        spec.decode = [member, kind](Input& in, T& record) -> Status {
            if (auto read = kind.decode(in, record.*member); !read)
                return std::unexpected(in.locate(std::move(read).error()));
            return {};
        };
        spec.encode = [member, kind](Writer& w, T const& record) { kind.encode(w, record.*member); };
        spec.is_none = [member](T const& record) {
            if constexpr (IsOptional<M>::value)
                return !(record.*member).has_value();
            else
                return false;
        };
        return spec;
    }

private:
    std::string m_key;
    M T::*m_member;
    K m_kind;
    Presence m_presence = Presence::Defaulted;
    bool m_array_default = true;
    bool m_omit_when_none = false;
};

// A field read and written by the kind of its member type.
template <typename T, typename M>
Field<T, M, Kind<M>> field(std::string key, M T::*member)
{
    return Field<T, M, Kind<M>>(std::move(key), member, Kind<M> {});
}

// A field with its own kind. For a std::optional member the kind may be the
// kind of the inner type: null and absence still give none.
template <typename T, typename M, typename K>
auto field(std::string key, M T::*member, K kind)
{
    if constexpr (requires(Input& in, M& value) { kind.decode(in, value); })
        return Field<T, M, K>(std::move(key), member, std::move(kind));
    else
        return Field<T, M, OptionalKind<K>>(std::move(key), member, OptionalKind<K> {std::move(kind)});
}

struct AllFieldsDefault {
};
inline constexpr AllFieldsDefault all_fields_default {};

// Whether an object's keys that the table does not list are passed over (the
// default: readers of files that later versions add to) or refused.
enum class UnknownFields { Skip,
    Deny };

template <typename T>
class RecordCodec {
public:
    // `name` is the record's name in failure texts ("UserGame" gives
    // "struct UserGame" and "struct UserGame with 16 elements").
    RecordCodec(std::string name, std::initializer_list<FieldSpec<T>> fields)
        : m_fields(fields)
    {
        set_up(std::move(name));
    }

    RecordCodec(std::string name, AllFieldsDefault, std::initializer_list<FieldSpec<T>> fields)
        : m_fields(fields)
    {
        for (auto& f : m_fields) {
            if (f.presence == Presence::Required)
                f.presence = Presence::Defaulted;
            f.array_default = true;
        }
        set_up(std::move(name));
    }

    RecordCodec(std::string name, UnknownFields unknown, std::initializer_list<FieldSpec<T>> fields)
        : m_fields(fields)
        , m_unknown(unknown)
    {
        set_up(std::move(name));
    }

    RecordCodec(RecordCodec const&) = delete;
    RecordCodec& operator=(RecordCodec const&) = delete;

    std::string const& expected() const { return m_expected; }
    std::vector<FieldSpec<T>> const& fields() const { return m_fields; }

    Status decode(Input& in, T& out) const
    {
        auto token = KORVEL_JSON_TRY(in.peek());
        if (token == Token::Object)
            return decode_in(in, out, &Input::begin_object, &RecordCodec::visit_object, &Input::end_object);
        if (token == Token::Array)
            return decode_in(in, out, &Input::begin_array, &RecordCodec::visit_array, &Input::end_array);
        return std::unexpected(in.invalid_type(m_expected));
    }

    void encode(Writer& w, T const& record) const
    {
        w.begin_object();
        for (auto const& f : m_fields) {
            if (f.omit_when_none && f.is_none(record))
                continue;
            w.key(f.key);
            f.encode(w, record);
        }
        w.end_object();
    }

private:
    void set_up(std::string name)
    {
        m_expected = "struct " + name;
        m_array_expected = fmt::format("struct {} with {} elements", name, m_fields.size());
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            m_index.emplace(m_fields[i].key, i);
    }

    // The container is closed even after a failure, so that the failures of
    // the record itself point at where reading stopped (the closing brace for
    // a missing field, the repeated key for a duplicate).
    Status decode_in(Input& in, T& out, Status (Input::*begin)(), Status (RecordCodec::*visit)(Input&, T&) const,
        Status (Input::*end)()) const
    {
        KORVEL_JSON_CHECK((in.*begin)());
        T record {};
        auto visited = (this->*visit)(in, record);
        auto closed = (in.*end)();
        if (!visited)
            return std::unexpected(in.locate(std::move(visited).error()));
        if (!closed)
            return std::unexpected(in.locate(std::move(closed).error()));
        out = std::move(record);
        return {};
    }

    Status visit_object(Input& in, T& record) const
    {
        std::vector<bool> seen(m_fields.size());
        // What was written by this table comes in table order: the field after
        // the last one read is tried before the index.
        std::size_t next = 0;
        for (;;) {
            auto key = KORVEL_JSON_TRY(in.next_key());
            if (!key)
                break;
            std::size_t field = next;
            if (field >= m_fields.size() || m_fields[field].key != *key) {
                auto it = m_index.find(*key);
                if (it == m_index.end()) {
                    if (m_unknown == UnknownFields::Deny)
                        return std::unexpected(unknown_field(*key));
                    KORVEL_JSON_CHECK(in.skip());
                    continue;
                }
                field = it->second;
            }
            if (seen[field])
                return std::unexpected(duplicate_field(*key));
            seen[field] = true;
            next = field + 1;
            KORVEL_JSON_CHECK(m_fields[field].decode(in, record));
        }
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (!seen[i] && m_fields[i].presence == Presence::Required)
                return std::unexpected(missing_field(m_fields[i].key));
        return {};
    }

    Status visit_array(Input& in, T& record) const
    {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (!KORVEL_JSON_TRY(in.next_element())) {
                if (m_fields[i].array_default)
                    continue;
                return std::unexpected(invalid_length(i, m_array_expected));
            }
            KORVEL_JSON_CHECK(m_fields[i].decode(in, record));
        }
        return {};
    }

    std::vector<FieldSpec<T>> m_fields;
    std::unordered_map<std::string, std::size_t> m_index;
    std::string m_expected;
    std::string m_array_expected;
    UnknownFields m_unknown = UnknownFields::Skip;
};

}
