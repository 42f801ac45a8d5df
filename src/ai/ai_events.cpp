/*
 * Turns the steps of a chat turn into JSON events for the page and appends lines to the
 * assistant's log. The emit functions each build an ordered payload and hand it to emit_ordered,
 * which swallows exceptions, so reporting cannot break a turn. The cost sent with the final event
 * is worked out here from the token totals.
 */
#include "ai/ai_events.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/plain_files.h"

namespace korvel::ai {

namespace {

void emit_ordered(EventSink& events, char const* name, nlohmann::ordered_json const& payload)
{
    // An event that cannot be sent is dropped; the turn goes on.
    try {
        // dump() throws on text that is not valid UTF-8, so the serialising stands inside the try
        // along with the sending.
        events.emit_json_text(name, payload.dump());
    } catch (std::exception const&) {
    }
}

}

void emit_ai_delta(EventSink& events, AiDeltaKind kind, std::string const& session_id, std::string const& delta)
{
    nlohmann::ordered_json payload = {{"sessionId", session_id}, {"delta", delta}};
    // Every kind other than Text goes out as reasoning.
    emit_ordered(events, kind == AiDeltaKind::Text ? kAiTextEvent : kAiReasoningEvent, payload);
}

void emit_ai_tool_result(EventSink& events, std::string const& session_id, std::string const& tool_name,
    std::string const& summary, bool ok)
{
    nlohmann::ordered_json payload = {{"sessionId", session_id}, {"toolName", tool_name}, {"summary", summary}, {"ok", ok}};
    emit_ordered(events, kAiToolResultEvent, payload);
}

void emit_ai_confirm_required(EventSink& events, std::string const& session_id, std::string const& tool_call_id,
    std::string const& tool_name, std::string const& summary, nlohmann::json const& arguments)
{
    // `arguments` comes from a sorted json, so its own keys stay in sorted order; only the outer
    // members follow the order written here.
    nlohmann::ordered_json payload = {{"sessionId", session_id}, {"toolCallId", tool_call_id}, {"toolName", tool_name},
        {"summary", summary}, {"arguments", nlohmann::ordered_json(arguments)}};
    emit_ordered(events, kAiConfirmRequiredEvent, payload);
}

void emit_ai_done(EventSink& events, std::string const& session_id, AiUsage const& totals)
{
    nlohmann::ordered_json payload = {{"sessionId", session_id}, {"promptTokens", totals.promptTokens},
        {"completionTokens", totals.completionTokens}, {"cachedTokens", totals.cachedTokens},
        {"costYuan", ai_cost_yuan(totals)}};
    emit_ordered(events, kAiDoneEvent, payload);
}

void emit_ai_error(EventSink& events, std::string const& session_id, std::string const& message)
{
    nlohmann::ordered_json payload = {{"sessionId", session_id}, {"message", message}};
    emit_ordered(events, kAiErrorEvent, payload);
}

double ai_cost_yuan(AiUsage const& totals)
{
    auto prompt = static_cast<double>(totals.promptTokens);
    auto completion = static_cast<double>(totals.completionTokens);
    auto cached = static_cast<double>(totals.cachedTokens);
    // Compared first so the uncached part cannot go negative: 300 prompt and 500 cached tokens
    // give 0, not -200.
    auto uncached = totals.cachedTokens > totals.promptTokens ? 0.0 : prompt - cached;
    // Prices are per million tokens. For 1,000,000 prompt tokens, 400,000 of them cached, and
    // 100,000 completion tokens: 400,000 + 600,000 + 8,000 = 1,008,000, so 1.008 yuan.
    return (completion * 4.0 + uncached + cached * 0.02) / 1'000'000.0;
}

std::string local_timestamp_text(Clock const& clock, Clock::WallTime time)
{
    auto local = local_civil_time(clock, time);
    // Zero padding keeps the width fixed, as in "2024-03-05 07:08:09", so stamps also sort as
    // text.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.year, local.month, local.day, local.hour, local.minute,
        local.second);
}

void append_ai_log(Result<std::filesystem::path> const& logs_dir, std::string_view text, Clock const& clock)
{
    if (!logs_dir)
        return;
    auto entry = fmt::format("[{}] {}\n", local_timestamp_text(clock, clock.now()), text);
    // The result is dropped on purpose: a failed log write must not disturb the turn.
    [[maybe_unused]] auto written = platform::append_to_file(*logs_dir / kAiLogFileName, entry);
}

}
