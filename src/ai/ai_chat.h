#pragma once

// The start of one chat turn: the checks of the user's message and images,
// the assistant's switch and key, and registering the message in its session.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_sessions.h"
#include "base/result.h"
#include "storage/desktop_settings.h"

namespace korvel::ai {

inline constexpr std::size_t AI_MAX_IMAGES = 3;
inline constexpr std::size_t AI_MAX_IMAGE_URL_BYTES = 6'291'456;
inline constexpr int AI_MAX_TOOL_ROUNDS = 6;

// The trimmed message, or the text of the first check that fails.
Result<std::string> check_ai_chat_message(std::string const& message, std::vector<std::string> const& images);

struct AiChatTurn {
    std::string session_id;
    std::string api_key;
    // The trimmed message.
    std::string text;
};

// Every check of a turn in order, registering nothing: the session id to use
// (a new one for a blank id), the key and the trimmed message.
Result<AiChatTurn> check_ai_chat_turn(storage::SettingsPlaces const& places, std::string_view console_host,
    std::optional<std::string> const& session_id, std::string const& message, std::vector<std::string> const& images);

// Every check of a turn in order; on success the message is in the session's
// history (a new session under a blank id) and nothing else has happened. On
// failure nothing is registered.
Result<AiChatTurn> begin_ai_chat_turn(AiSessionRegistry& registry, storage::SettingsPlaces const& places,
    std::string_view console_host, std::optional<std::string> const& session_id, std::string const& message,
    std::vector<std::string> const& images);

}
