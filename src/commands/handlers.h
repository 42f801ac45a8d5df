#pragma once

// The handler registry that the areas fill. A registration names a command of
// the contract and gives a function whose parameters, after `Call&`, are the
// command's arguments in the table's order with the C++ types of their kinds:
//
//   string -> std::string          string? -> std::optional<std::string>
//   bool -> bool                   bool? -> std::optional<bool>
//   u32? -> std::optional<std::uint32_t>   u64 -> std::uint64_t   u64? -> std::optional<std::uint64_t>
//   f32? -> std::optional<float>   f64 -> double   i64 -> std::int64_t   i64? -> std::optional<std::int64_t>
//   string[] -> std::vector<std::string>   string[]? -> std::optional<std::vector<std::string>>
//   Rec -> Rec   Rec? -> std::optional<Rec>   Rec[] -> std::vector<Rec>
//
// A registration that does not fit the contract (unknown name, wrong frame,
// parameters of other kinds) is refused and listed in `problems()`, which the
// program's start refuses to run with. Where the contract names the game write
// lock, the dispatcher takes it around a `blocking` handler, and only that form
// is accepted for such a command: a registration cannot bypass the lock.
//
// A registration may put a check before the handler: a function of the same
// arguments (as const references, without `Call&`) that returns Result<void>.
// It runs before any lock is taken and before the work is handed anywhere, so
// it is for the command's own checks that need no file, database or network
// (a list that must not be empty, a word that must parse); its error text is
// the answer.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/async_runtime.h"
#include "base/command_port.h"
#include "base/json/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/table.h"

namespace korvel::commands {

// The successful outcome of a handler.
struct Output {
    enum class Kind { Json,
        Bytes,
        File };
    Kind kind = Kind::Json;
    std::string body = "null"; // JSON text, raw bytes, or a file's path
    std::string content_type; // a file's
    std::uint64_t size = 0; // a file's

    static Output null() { return {}; }
    static Output json_text(std::string text) { return make(Kind::Json, std::move(text)); }
    // Any value with a JSON form (a record by its codec, a list, a text, none).
    template <typename T>
    static Output encoded(T const& value) { return json_text(json::write_compact(value)); }
    static Output bytes(std::string data) { return make(Kind::Bytes, std::move(data)); }
    // The host streams the file itself: for answers too large to hold whole.
    static Output file(std::string path, std::string type, std::uint64_t bytes)
    {
        auto out = make(Kind::File, std::move(path));
        out.content_type = std::move(type);
        out.size = bytes;
        return out;
    }

private:
    static Output make(Kind kind, std::string body)
    {
        Output out;
        out.kind = kind;
        out.body = std::move(body);
        return out;
    }
};

// What a handler knows of its call.
struct Call {
    CommandSpec const& spec;
    CallOrigin origin;
    EventSink& events;
    // Where a command that answers at once leaves its background work; none
    // in a program without a runtime.
    AsyncRuntime* runtime = nullptr;
};

// How an asynchronous command runs its work: `Direct` in the adapter's task (a
// quick in-memory step; also every synchronous and inline command), `Blocking`
// as one job on the blocking pool (under the game write lock where the contract
// says so), `Awaited` as a coroutine of the service.
enum class Form { Direct,
    Blocking,
    Awaited };

using DirectFn = std::function<Result<Output>(Call&, ArgValues&)>;
using AwaitedFn = std::function<asio::awaitable<Result<Output>>(Call&, ArgValues&)>;
using CheckFn = std::function<Result<void>(ArgValues const&)>;

struct HandlerSlot {
    Form form = Form::Direct;
    DirectFn run;
    AwaitedFn await;
    CheckFn check; // empty when the command has no checks of its own
};

// The C++ type that an argument kind decodes to; null for an unknown record.
std::type_info const* arg_type(ArgKind kind, std::string_view record);

namespace detail {

template <typename F>
struct FnTraits : FnTraits<decltype(&std::decay_t<F>::operator())> { };
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> {
    using Return = R;
    using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (C::*)(A...) const> { };
template <typename R, typename... A>
struct FnTraits<R (*)(A...)> {
    using Return = R;
    using Args = std::tuple<A...>;
};

template <typename T, typename V>
struct IsAlternative;
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> { };

template <typename T>
T take(ArgValue& value)
{
    if constexpr (IsAlternative<T, ArgValue>::value && !std::is_same_v<T, std::any>)
        return std::get<T>(std::move(value));
    else
        return std::any_cast<T>(std::move(std::get<std::any>(value)));
}

template <typename T>
T const& peek(ArgValue const& value)
{
    if constexpr (IsAlternative<T, ArgValue>::value && !std::is_same_v<T, std::any>)
        return std::get<T>(value);
    else
        return std::any_cast<T const&>(std::get<std::any>(value));
}

inline Result<Output> to_output(Result<Output> value)
{
    return value;
}
inline Result<Output> to_output(Output value)
{
    return value;
}
inline Result<Output> to_output(Result<void> value)
{
    if (!value)
        return Failure(std::move(value).error());
    return Output::null();
}
// A service's record (or list of records) answers in its codec's form.
template <typename T>
Result<Output> to_output(Result<T> value)
{
    if (!value)
        return Failure(std::move(value).error());
    return Output::encoded(*value);
}
template <typename>
struct IsResult : std::false_type { };
template <typename T>
struct IsResult<Result<T>> : std::true_type { };
template <typename T>
    requires(!IsResult<T>::value)
Result<Output> to_output(T const& value)
{
    return Output::encoded(value);
}

template <typename Tuple, std::size_t First, std::size_t... I>
std::vector<std::type_info const*> param_types(std::index_sequence<I...>)
{
    return {&typeid(std::decay_t<std::tuple_element_t<I + First, Tuple>>)...};
}

template <typename F, typename Tuple, std::size_t... I>
decltype(auto) call_typed(F& fn, Call& call, ArgValues& values, std::index_sequence<I...>)
{
    return fn(call, take<std::decay_t<std::tuple_element_t<I + 1, Tuple>>>(values[I])...);
}

template <typename F, typename Tuple, std::size_t... I>
Result<void> call_check(F& fn, ArgValues const& values, std::index_sequence<I...>)
{
    return fn(peek<std::decay_t<std::tuple_element_t<I, Tuple>>>(values[I])...);
}

}

class HandlerRegistry {
public:
    // The handlers of the contract's commands, or of another program's table.
    explicit HandlerRegistry(std::span<CommandSpec const> commands = all_commands())
        : m_commands(commands)
    {
    }

    // Runs on the calling thread (synchronous and inline commands) or in the
    // adapter's task (asynchronous commands of form d).
    template <typename F>
    void direct(std::string_view name, F fn) { add(name, Form::Direct, wrap(std::move(fn)), {}); }
    template <typename C, typename F>
    void direct(std::string_view name, C check, F fn)
    {
        add(name, Form::Direct, wrap(std::move(fn)), wrap_check(std::move(check)));
    }

    // Asynchronous only: one job on the blocking pool.
    template <typename F>
    void blocking(std::string_view name, F fn) { add(name, Form::Blocking, wrap(std::move(fn)), {}); }
    template <typename C, typename F>
    void blocking(std::string_view name, C check, F fn)
    {
        add(name, Form::Blocking, wrap(std::move(fn)), wrap_check(std::move(check)));
    }

    // Asynchronous only: `fn` returns asio::awaitable<Result<Output>>.
    template <typename F>
    void awaited(std::string_view name, F fn) { add_awaited(name, std::move(fn), {}); }
    template <typename C, typename F>
    void awaited(std::string_view name, C check, F fn) { add_awaited(name, std::move(fn), wrap_check(std::move(check))); }

    HandlerSlot const* find(std::string_view name) const;
    std::vector<std::string> const& problems() const { return m_problems; }
    // Fails with every refused registration when there was one: a program must
    // not start with a command silently missing or running outside its lock.
    Result<void> verified() const;
    // Commands of the contract that no area has registered yet.
    std::vector<std::string_view> unbuilt() const;
    std::vector<std::string> registered() const;

private:
    struct Wrapped {
        std::vector<std::type_info const*> types;
        DirectFn run;
    };
    struct WrappedCheck {
        std::vector<std::type_info const*> types;
        CheckFn run;
    };

    template <typename F>
    static Wrapped wrap(F fn)
    {
        using Traits = detail::FnTraits<F>;
        using Args = typename Traits::Args;
        static_assert(std::tuple_size_v<Args> >= 1, "a handler takes Call& first");
        static_assert(std::is_same_v<std::tuple_element_t<0, Args>, Call&>, "a handler takes Call& first");
        constexpr auto n = std::tuple_size_v<Args> - 1;
        return {detail::param_types<Args, 1>(std::make_index_sequence<n> {}),
            [fn = std::move(fn)](Call& call, ArgValues& values) mutable -> Result<Output> {
                using R = typename Traits::Return;
                if constexpr (std::is_void_v<R>) {
                    detail::call_typed<F, Args>(fn, call, values, std::make_index_sequence<n> {});
                    return Output::null();
                } else {
                    return detail::to_output(detail::call_typed<F, Args>(fn, call, values, std::make_index_sequence<n> {}));
                }
            }};
    }

    template <typename C>
    static std::optional<WrappedCheck> wrap_check(C check)
    {
        using Traits = detail::FnTraits<C>;
        using Args = typename Traits::Args;
        static_assert(std::is_same_v<typename Traits::Return, Result<void>>, "a check returns Result<void>");
        constexpr auto n = std::tuple_size_v<Args>;
        return WrappedCheck {detail::param_types<Args, 0>(std::make_index_sequence<n> {}),
            [check = std::move(check)](ArgValues const& values) mutable {
                return detail::call_check<C, Args>(check, values, std::make_index_sequence<n> {});
            }};
    }

    template <typename F>
    void add_awaited(std::string_view name, F fn, std::optional<WrappedCheck> check)
    {
        using Args = typename detail::FnTraits<F>::Args;
        constexpr auto n = std::tuple_size_v<Args> - 1;
        auto types = detail::param_types<Args, 1>(std::make_index_sequence<n> {});
        if (!accepts(name, Form::Awaited, types, check ? &check->types : nullptr))
            return;
        m_slots[std::string(name)] = HandlerSlot {Form::Awaited, {},
            [fn = std::move(fn)](Call& call, ArgValues& values) mutable {
                return detail::call_typed<F, Args>(fn, call, values, std::make_index_sequence<n> {});
            },
            check ? std::move(check->run) : CheckFn {}};
    }

    void add(std::string_view name, Form form, Wrapped wrapped, std::optional<WrappedCheck> check);
    bool accepts(std::string_view name, Form form, std::vector<std::type_info const*> const& types,
        std::vector<std::type_info const*> const* check_types);

    std::span<CommandSpec const> m_commands;
    std::map<std::string, HandlerSlot, std::less<>> m_slots;
    std::vector<std::string> m_problems;
};

}
