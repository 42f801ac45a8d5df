#pragma once

// Errors are values: every fallible function returns Result<T>, whose error is
// the user-facing text. TRY passes an error up to the caller unchanged.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace korvel {

template <typename T>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

template <typename... Args>
[[nodiscard]] Failure fail(fmt::format_string<Args...> format, Args&&... args)
{
    return Failure(fmt::format(format, std::forward<Args>(args)...));
}

[[nodiscard]] inline Failure fail_text(std::string text)
{
    return Failure(std::move(text));
}

// The operating system's text for an error number, in the form the rest of
// the program shows: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
std::string os_error_text(std::error_code const& error);

}

// g++ has no `and_then` on std::expected yet, so TRY is a statement expression.
// __extension__ keeps -Wpedantic quiet about the GNU syntax.
#define TRY(expression)                                                      \
    __extension__({                                                          \
        auto&& korvel_try_result_ = (expression);                            \
        if (!korvel_try_result_)                                             \
            return ::korvel::Failure(std::move(korvel_try_result_).error()); \
        std::move(korvel_try_result_).value();                               \
    })
