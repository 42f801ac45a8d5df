#pragma once

// The user's answer to a write tool the model asked for: the pending action
// is taken out of its session, run when approved (declined, its answer says
// so), reported to the page and handed to the model as the tool's answer,
// and the chat loop goes on. A write never runs any other way.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai/ai_chat_loop.h"
#include "ai/ai_tools.h"
#include "ai/ai_turns.h"
#include "base/clock.h"
#include "base/result.h"

namespace korvel::ai {

inline constexpr char kAiConfirmTraceFileName[] = "mod-manager-ai-confirm-trace.log";
inline constexpr char kAiDeclinedText[] = "用户取消了这次操作。";
inline constexpr char kAiNothingPendingText[] = "当前没有待确认的操作。";
inline constexpr std::chrono::milliseconds kAiConfirmNoticeAfter = std::chrono::seconds(60);

// Appends "[{time} pid={pid}] {text}\n" to the trace file in `folder`
// (created 0600, never written through a link); a folder that is not there or
// a file that cannot be written is skipped.
void append_ai_confirm_trace_in(Result<std::filesystem::path> const& folder, std::string_view text, Clock const& clock);
// The same in the private temporary folder.
void append_ai_confirm_trace(std::string_view text, Clock const& clock);

// Runs one write tool call with its arguments.
using AiWriteToolRunner = std::function<AiToolOutcome(std::string const& tool, nlohmann::json const& arguments)>;

// The body of a confirmation on the blocking pool: the write when approved,
// else the declined answer; traced at its start and end.
AiToolOutcome run_confirmed_write_tool(AiWriteToolRunner const& run, std::string const& tool,
    nlohmann::json const& arguments, bool approved, Clock const& clock);

struct AiConfirmContext {
    AiChatContext const& chat;
    AiSessionTurns& turns;
    AiWriteToolRunner write_tools;
    // A write still running then is noted in the AI log; the confirmation keeps waiting for its outcome.
    std::chrono::milliseconds notice_after = kAiConfirmNoticeAfter;
};

// The command: answers the resumed loop's text, a text when nothing was
// pending, or a failure (no key stored: the pending action stays).
asio::awaitable<Result<std::string>> ai_confirm(AiConfirmContext const& context, std::string session_id, bool approved);

}
