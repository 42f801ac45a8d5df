/*
 * Shows with two small digit parsers how TRY hands an error up, and how system error codes are
 * worded.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/result.h"

namespace korvel {
namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return fail("不是数字：{}", c);
    return c - '0';
}

Result<int> sum_digits(char a, char b)
{
    // On failure TRY returns the error from sum_digits, so the caller sees parse_digit's own
    // message unchanged.
    int x = TRY(parse_digit(a));
    int y = TRY(parse_digit(b));
    return x + y;
}

TEST(Result, TryPassesTheFirstErrorUp)
{
    EXPECT_EQ(sum_digits('3', '4'), 7);
    EXPECT_EQ(sum_digits('x', '4').error(), "不是数字：x");
    EXPECT_EQ(sum_digits('3', 'y').error(), "不是数字：y");
}

TEST(Result, OsErrorTextNamesTheNumber)
{
    // A plain errno value and a std::error_code give the same form.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}
}
