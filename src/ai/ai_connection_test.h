#pragma once

// The connection test of the assistant's settings: the provider's model list
// asked for with a key, answered as the model ids or the reason it failed.

#include <chrono>
#include <string>

#include "ai/ai_chat_loop.h"
#include "base/result.h"

namespace korvel::ai {

inline constexpr std::chrono::milliseconds kAiConnectionTestTimeout = std::chrono::seconds(30);
inline constexpr char kAiModelsPath[] = "/models";
// The beginning every key of the provider carries.
inline constexpr char kAiApiKeyPrefix[] = "sk-";

// GET {origin}/models with the key, blocking, within the endpoint's time
// limit: "连接成功，可用模型：{ids}" or the failure's text. The key is part of
// no answer.
Result<std::string> ai_connection_test_blocking(AiChatEndpoint const& endpoint, std::string const& api_key);

}
