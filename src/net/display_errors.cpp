/*
 * Builds the body-stage failure with its fixed text, and prefixes a failure's message for display.
 */
#include "net/display_errors.h"

#include <utility>

namespace korvel::net {

HttpFailure body_decode_failure()
{
    return {HttpFailure::Stage::Body, std::string(kBodyDecodeFailureText)};
}

std::string to_display_string(HttpFailure failure)
{
    return "解析返回失败: " + std::move(failure.message);
}

}
