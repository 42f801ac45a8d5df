/*
 * Checks that to_display_string puts the same fixed prefix before a failure's message, whether
 * decoding or sending failed.
 */
#include <gtest/gtest.h>

#include "net/display_errors.h"

namespace korvel::net {
namespace {

TEST(DisplayErrors, UnreadableBodyShowsTheFixedText)
{
    EXPECT_EQ(to_display_string(body_decode_failure()), "解析返回失败: error decoding response body");
    EXPECT_EQ(to_display_string({HttpFailure::Stage::Send, "Timeout was reached"}), "解析返回失败: Timeout was reached");
}

}
}
