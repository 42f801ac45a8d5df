#pragma once

// Texts the assistant's connection test shows for a failed HTTP answer.

#include <string>
#include <string_view>

#include "net/http_client.h"

namespace korvel::net {

// What a client failure says when an answer's body does not read as JSON,
// also when it does not arrive in time: one text for both, as users see it.
inline constexpr std::string_view kBodyDecodeFailureText = "error decoding response body";

HttpFailure body_decode_failure();

// "解析返回失败: " and the failure's one-line text.
std::string to_display_string(HttpFailure failure);

}
