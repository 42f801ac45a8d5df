#pragma once

// The six events through which the page follows a chat turn, and the
// assistant's own log "ai.log" in the logs folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/ai_stream.h"
#include "base/clock.h"
#include "base/command_port.h"
#include "base/result.h"

namespace korvel::ai {

inline constexpr char kAiTextEvent[] = "ai-text";
inline constexpr char kAiReasoningEvent[] = "ai-reasoning";
inline constexpr char kAiToolResultEvent[] = "ai-tool-result";
inline constexpr char kAiConfirmRequiredEvent[] = "ai-confirm-required";
inline constexpr char kAiDoneEvent[] = "ai-done";
inline constexpr char kAiErrorEvent[] = "ai-error";
inline constexpr char kAiLogFileName[] = "ai.log";

// Payload members go out in the order the page's types list them.
void emit_ai_delta(EventSink& events, AiDeltaKind kind, std::string const& session_id, std::string const& delta);
void emit_ai_tool_result(EventSink& events, std::string const& session_id, std::string const& tool_name,
    std::string const& summary, bool ok);
void emit_ai_confirm_required(EventSink& events, std::string const& session_id, std::string const& tool_call_id,
    std::string const& tool_name, std::string const& summary, nlohmann::json const& arguments);
void emit_ai_done(EventSink& events, std::string const& session_id, AiUsage const& totals);
void emit_ai_error(EventSink& events, std::string const& session_id, std::string const& message);

// Yuan for a run: completion at 4.0 and uncached prompt at 1.0 per million
// tokens, cached prompt at 0.02; cached tokens above the prompt count no
// uncached part.
double ai_cost_yuan(AiUsage const& totals);

// "YYYY-MM-DD hh:mm:ss" in the clock's local time.
std::string local_timestamp_text(Clock const& clock, Clock::WallTime time);

// Appends "[{time}] {text}\n" to "ai.log" in one write, stamped with the
// clock's present local time, creating the folder and the file when missing.
// Nothing about the log is ever reported: a folder that cannot be found or a
// write that fails leaves the turn as it is.
void append_ai_log(Result<std::filesystem::path> const& logs_dir, std::string_view text, Clock const& clock);

}
