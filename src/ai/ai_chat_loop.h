#pragma once

// The chat loop of one turn: the session's history goes to the chat service as
// a streamed request, the answer and reasoning go to the page as they arrive,
// the read tools the model calls run and their answers go back in a further
// request, up to AI_MAX_TOOL_ROUNDS requests. A write tool the model calls
// becomes the session's pending action and ends the run until the user
// answers it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai/ai_sessions.h"
#include "ai/ai_turns.h"
#include "base/clock.h"
#include "ai/ai_stream.h"
#include "ai/ai_tools.h"
#include "base/blocking_pool.h"
#include "base/command_port.h"
#include "base/result.h"
#include "model/ai_records.h"
#include "net/http_client.h"
#include "storage/desktop_settings.h"

namespace korvel::ai {

inline constexpr std::chrono::milliseconds kAiChatRequestTimeout = std::chrono::seconds(180);
inline constexpr char kAiChatPath[] = "/beta/chat/completions";

// What one request needs of the service.
struct AiChatEndpoint {
    // The service's origin; requests go to it plus kAiChatPath.
    std::string api_origin;
    // The host name of the service's web console, named in the texts that send the user there.
    std::string console_host;
    std::optional<std::filesystem::path> ca_file;
    // From sending the request to the end of the streamed answer.
    std::chrono::milliseconds timeout = kAiChatRequestTimeout;
};

// One round's answer: the content, the calls that have a name, the usage.
struct AiRoundAnswer {
    std::string content;
    std::vector<nlohmann::json> tool_calls;
    AiUsage usage;
};

// The request body: "messages", "model", "stream", "stream_options", "tools", keys sorted.
std::string ai_chat_request_body(std::string const& model, std::vector<ChatMessage> const& history,
    nlohmann::json const& tools);

// "{lead} HTTP {status}: {body}" for an answer outside 2xx, the body cut to 300 characters.
std::string ai_chat_status_text(long status, std::string_view body, std::string_view console_host);

// The client of a request to the service: one bound for the whole request, connecting included;
// no user agent of our own.
Result<net::HttpClient> ai_endpoint_client(AiChatEndpoint const& endpoint);

// Asked as each block of the answer arrives: false ends the request there.
using AiRoundWanted = std::function<bool()>;

// One streamed request, blocking: pieces reach `on_piece` in stream order as they are read.
Result<AiRoundAnswer> run_ai_chat_round(AiChatEndpoint const& endpoint, std::string const& api_key,
    std::string const& body, AiDeltaAccumulator::PieceSink const& on_piece, AiRoundWanted const& wanted = {});

// Everything a run reaches; every member outlives the run.
struct AiChatContext {
    AiSessionRegistry& registry;
    EventSink& events;
    BlockingPool& pool;
    storage::SettingsPlaces settings;
    AiChatEndpoint endpoint;
    std::vector<model::AiToolDefinition> tools;
    AiReadToolRunner const& read_tools;
    // Where "ai.log" lives; asked on the blocking pool at each entry.
    std::function<Result<std::filesystem::path>()> logs_dir;
    // The machine's clock, for the log's local time stamps.
    Clock const& clock;
};

inline constexpr char kAiRoundLimitText[] = "AI 连续调用了 6 轮工具仍未得出结论，已中止。";
inline constexpr char kAiSkippedCallText[] = "未执行：本轮已有一个写操作在等待用户确认。";

// Runs the loop for a session that already holds the message the run
// answers, in the session's `generation`. Answers the final text (also when
// the run stopped at a write tool); a failure has been emitted as "ai-error"
// with the same text. A reset of the session, or the user's stopping to wait
// for it, ends the run at its next step (a request that streams is cut off)
// with nothing more written or emitted, and the run answers success.
asio::awaitable<Result<std::string>> run_ai_chat_loop(AiChatContext const& context, std::string session_id,
    std::string api_key, std::uint64_t generation);

// The key under which the session's turns of one generation run one after
// another: a turn of a reset session never waits for one of the old session.
std::string ai_turn_key(std::string const& session_id, std::uint64_t generation);

// The command of a user turn: the checks (on the pool), then, once no other
// turn of the session runs, the message is registered and the loop runs.
// Answers the session id the turn ran under, or the failure's text. A stop or
// reset of the session that comes before the turn has begun (also one that
// comes before the session is known) ends it at once, as stopped: nothing is
// sent, written or emitted, and the session's next turn is answered.
asio::awaitable<Result<std::string>> run_ai_chat(AiChatContext const& context, AiSessionTurns& turns,
    std::optional<std::string> session_id, std::string message, std::vector<std::string> images);

}
