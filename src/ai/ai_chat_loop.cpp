/*
 * Runs a chat turn against the streaming chat service, from the user's message to the finished
 * answer. run_ai_chat checks the input, waits for its place and records the message;
 * run_ai_chat_loop then sends the history, streams the answer out as events, runs read-only tools
 * and repeats until the model asks for no more tools or wants a write. The session registry is the
 * shared state: the generation taken at the start tells after each wait whether the run still
 * counts. Blocking work goes to the pool, so the coroutines do not block while they wait.
 */
#include "ai/ai_chat_loop.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ai/ai_chat.h"
#include "ai/ai_events.h"
#include "ai/ai_settings.h"
#include "base/json/json.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "model/record_conversions.h"
#include "net/http_client.h"

namespace korvel::ai {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kErrorBodyCharacters = 300;
// An error answer is shown by its first characters only; more is not kept.
constexpr std::size_t kErrorBodyKeptBytes = 64 * 1024;

bool is_success(long status)
{
    return status >= 200 && status <= 299;
}

std::string text_member(Json const& object, char const* key)
{
    // On a value that is no object `find` gives the end iterator, so a malformed call yields empty
    // text instead of an exception.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct ToolCall {
    std::string id;
    std::string name;
    // Starts as an object rather than null, so a call with missing or unreadable arguments still
    // hands the tool an object.
    Json arguments = Json::object();
};

// Arguments that are no JSON count as an empty object.
ToolCall read_tool_call(Json const& call)
{
    ToolCall out;
    out.id = text_member(call, "id");
    auto function = call.find("function");
    if (function == call.end() || !function->is_object())
        return out;
    out.name = text_member(*function, "name");
    if (auto parsed = json::parse(text_member(*function, "arguments")))
        out.arguments = std::move(*parsed);
    return out;
}

asio::awaitable<void> log_line(AiChatContext const& context, std::string text)
{
    auto job = [&context, text = std::move(text)] {
        append_ai_log(context.logs_dir ? context.logs_dir() : Result<std::filesystem::path>(fail_text("")), text,
            context.clock);
        return true;
    };
    // The job's outcome is not looked at, so a log line that cannot be written does not change the
    // result of the turn.
    co_await run_blocking(context.pool, std::move(job));
}

}

std::string ai_chat_request_body(std::string const& model, std::vector<ChatMessage> const& history, Json const& tools)
{
    auto messages = Json::array();
    for (auto const& message : history)
        messages.push_back(serialize_chat_message(message));
    // A sorted map writes the members in ascending byte order.
    Json body = {{"model", model}, {"messages", std::move(messages)}, {"tools", tools}, {"stream", true},
        {"stream_options", {{"include_usage", true}}}};
    // The replace handler turns invalid UTF-8 in the history into U+FFFD; with the default handler
    // `dump` would throw on it.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ai_chat_status_text(long status, std::string_view body, std::string_view console_host)
{
    std::string lead;
    switch (status) {
    case 401:
        lead = "API Key 无效，请到「设置 → AI 助手」重新填写。";
        break;
    case 402:
        lead = fmt::format("账户余额不足，请先到 {} 充值。", console_host);
        break;
    case 429:
        lead = "请求过于频繁（限速），请稍后再试。";
        break;
    default:
        lead = "DeepSeek 返回了错误。";
        break;
    }
    // The kept body may have been cut in the middle of a character, so it is made valid UTF-8
    // before it is shortened. A status of 500 takes the general lead and still shows its number
    // and body.
    return fmt::format("{} HTTP {}: {}", lead, status, truncate_with_ellipsis(utf8_lossy(body), kErrorBodyCharacters));
}

Result<net::HttpClient> ai_endpoint_client(AiChatEndpoint const& endpoint)
{
    net::HttpClientOptions options;
    options.total_timeout = endpoint.timeout;
    options.connect_timeout = endpoint.timeout;
    options.ca_file = endpoint.ca_file;
    auto client = net::HttpClient::create(options);
    if (!client)
        return fail("创建 HTTP 客户端失败: {}", client.error());
    return client;
}

Result<AiRoundAnswer> run_ai_chat_round(AiChatEndpoint const& endpoint, std::string const& api_key,
    std::string const& body, AiDeltaAccumulator::PieceSink const& on_piece, AiRoundWanted const& wanted)
{
    auto client = ai_endpoint_client(endpoint);
    if (!client)
        return std::unexpected(client.error());

    net::HttpRequest request;
    request.url = endpoint.api_origin + kAiChatPath;
    request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    request.redirects = net::HttpRequest::Redirects::Answer;

    // Zero means that no response head has arrived yet; the failure branch below relies on that to
    // tell a broken answer from a missing one.
    long status = 0;
    std::string error_body;
    // The assembler and the accumulator live outside the block callback because a line or a tool
    // call can be spread over several blocks.
    AiLineAssembler lines;
    AiDeltaAccumulator answer(on_piece);
    auto posted = client->post(
        request, body,
        [&](net::ResponseHead const& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [&](std::string_view block) -> Result<void> {
            // Asked once per block, so a stop takes effect when the next block arrives. An empty
            // `wanted` means the round cannot be stopped this way.
            if (wanted && !wanted())
                return fail_text("the turn was stopped");
            // An error body is kept aside and never reaches the accumulator, so its text is not
            // streamed to the user as an answer.
            if (!is_success(status)) {
                // The last block is cut to fit: with 65,530 bytes kept, a block of 10 adds 6.
                // Later blocks are dropped, but the request goes on.
                if (error_body.size() < kErrorBodyKeptBytes)
                    error_body.append(block.substr(0, kErrorBodyKeptBytes - error_body.size()));
                return {};
            }
            for (auto const& line : lines.feed(block))
                answer.handle_line(line);
            return {};
        });
    if (!posted) {
        auto const& failure = posted.error();
        if (failure.stage == net::HttpFailure::Stage::Body) {
            // An error answer whose body broke off is told by its status alone.
            if (status != 0 && !is_success(status))
                return fail_text(ai_chat_status_text(status, "", endpoint.console_host));
            return fail("读取流式响应失败: {}", net::describe_failure(net::kDeepSeekService, failure));
        }
        return fail("请求 DeepSeek 失败: {}", net::describe_failure(net::kDeepSeekService, failure));
    }
    if (!is_success(status))
        return fail_text(ai_chat_status_text(status, error_body, endpoint.console_host));
    return AiRoundAnswer {answer.content(), answer.finished_tool_calls(), answer.usage()};
}

std::string ai_turn_key(std::string const& session_id, std::uint64_t generation)
{
    // Session `abc` in generation 7 gives `abc#7`, so a turn of another generation enters under a
    // different key.
    return fmt::format("{}#{}", session_id, generation);
}

asio::awaitable<Result<std::string>> run_ai_chat_loop(AiChatContext const& context, std::string session_id,
    std::string api_key, std::uint64_t generation)
{
    // Jobs are named before they are awaited: g++ 12 destroys a temporary in a co_await operand twice.
    auto read_model = [&context] { return ai_model_from_settings(context.settings); };
    auto model_outcome = co_await run_blocking(context.pool, std::move(read_model));
    // A model job that did not finish is no reason to end the turn; the default model is used
    // instead.
    auto model = model_outcome.finished() ? std::move(model_outcome.value()) : std::string(DEFAULT_AI_MODEL);
    auto const tools = model::request_tools(context.tools);
    AiUsage totals;
    std::string final_text;
    int round = 0;

    // The session was reset, or the user stopped waiting, while this run waited: the run ends here.
    auto ended_by_reset = [&] { return !context.registry.is_current(session_id, generation); };

    // A failure of a run that has been ended is no one's news any more.
    auto failed = [&](std::string text) -> Result<std::string> {
        if (ended_by_reset())
            return final_text;
        emit_ai_error(context.events, session_id, text);
        return fail_text(std::move(text));
    };

    for (;;) {
        if (ended_by_reset())
            co_return final_text;
        // With a limit of 6, a sixth answer that still asks for tools has them handled, and the
        // turn then fails here instead of sending a seventh request. A sixth answer without calls
        // leaves the loop before this check.
        if (round == AI_MAX_TOOL_ROUNDS)
            co_return failed(kAiRoundLimitText);
        ++round;
        // The snapshot is taken anew each round, so it carries the assistant message and tool
        // answers added by the round before.
        auto body = ai_chat_request_body(model, context.registry.history_snapshot(session_id), tools);
        // The references stay valid because the coroutine waits for the job before its locals go
        // away.
        auto request = [&context, &session_id, &api_key, &ended_by_reset, body = std::move(body)] {
            return run_ai_chat_round(
                context.endpoint, api_key, body,
                [&](AiDeltaKind kind, std::string const& piece) {
                    if (!ended_by_reset())
                        emit_ai_delta(context.events, kind, session_id, piece);
                },
                [&] { return !ended_by_reset(); });
        };
        auto requested = co_await run_blocking(context.pool, std::move(request));
        if (!requested.finished())
            co_return failed(fmt::format("请求 DeepSeek 失败: {}", requested.failure_text()));
        // Checked before the answer is read, because a stopped round comes back as a failure that
        // must not be reported as an error.
        if (ended_by_reset())
            co_return final_text;
        auto& answer = requested.value();
        if (!answer)
            co_return failed(std::move(answer).error());

        // Usage is summed over the rounds: prompts of 100 and 150 tokens are reported as 250.
        totals.promptTokens += answer->usage.promptTokens;
        totals.completionTokens += answer->usage.completionTokens;
        totals.cachedTokens += answer->usage.cachedTokens;
        // A round with tool calls but no text leaves the text of an earlier round in place.
        if (!answer->content.empty())
            final_text = answer->content;
        // The service refuses an assistant message that carries neither content nor calls.
        if (!answer->content.empty() || !answer->tool_calls.empty())
            context.registry.append_assistant_message(session_id, answer->content, answer->tool_calls, generation);
        if (answer->tool_calls.empty())
            break;

        for (std::size_t i = 0; i < answer->tool_calls.size(); ++i) {
            auto call = read_tool_call(answer->tool_calls[i]);
            // The flag has three outcomes: none for an unknown tool, false for one that only
            // reads, true for one that writes.
            auto write = ai_tool_write_flag(context.tools, call.name);
            if (!write) {
                // The model gets this text as the call's answer and can correct itself in the next
                // round; the turn does not fail.
                context.registry.append_tool_message(session_id, call.id, fmt::format("未知工具 {}", call.name), generation);
                continue;
            }
            if (!*write) {
                auto run = [&context, &call] { return context.read_tools.run(call.name, call.arguments); };
                auto ran = co_await run_blocking(context.pool, std::move(run));
                if (ended_by_reset())
                    co_return final_text;
                // A read job that did not finish becomes a failed tool result for the model, not a
                // failure of the turn.
                auto outcome = ran.finished() ? std::move(ran.value())
                                              : AiToolOutcome {fmt::format("执行只读工具失败: {}", ran.failure_text()), false};
                // The event carries a short status line, while the tool's full text goes to the
                // history alone.
                emit_ai_tool_result(context.events, session_id, call.name,
                    fmt::format("读取 {} {}", call.name, outcome.ok ? "完成" : "失败"), outcome.ok);
                context.registry.append_tool_message(session_id, call.id, outcome.text, generation);
                continue;
            }
            auto summary = ai_write_tool_preview(call.name, call.arguments);
            // A write tool is not run here. The call is stored before the event goes out, so that
            // a quick confirmation finds it; if it cannot be stored, the run ends without asking.
            if (!context.registry.set_pending(session_id, {call.id, call.name, summary, call.arguments}, generation))
                co_return final_text;
            // Every call of the history needs its answer before the next
            // request, or the service refuses the session from then on.
            for (std::size_t later = i + 1; later < answer->tool_calls.size(); ++later)
                context.registry.append_tool_message(session_id, read_tool_call(answer->tool_calls[later]).id,
                    kAiSkippedCallText, generation);
            // With three calls of which the second writes, the first is already answered, the
            // third has just got the skipped text, and the second stays open. The run then ends
            // without a done event.
            emit_ai_confirm_required(context.events, session_id, call.id, call.name, summary, call.arguments);
            auto one_line = summary;
            // Keeps the log entry on one line; the event above has the summary with its line
            // breaks.
            std::replace(one_line.begin(), one_line.end(), '\n', ' ');
            auto waiting = fmt::format("session={} 待确认: {}", session_id, one_line);
            co_await log_line(context, std::move(waiting));
            co_return final_text;
        }
    }

    if (ended_by_reset())
        co_return final_text;
    // Reached only by an answer without tool calls, so the totals cover the whole run.
    emit_ai_done(context.events, session_id, totals);
    auto done = fmt::format("session={} rounds={} model={} prompt={} completion={} cached={}", session_id, round, model,
        totals.promptTokens, totals.completionTokens, totals.cachedTokens);
    co_await log_line(context, std::move(done));
    co_return final_text;
}

asio::awaitable<Result<std::string>> run_ai_chat(AiChatContext const& context, AiSessionTurns& turns,
    std::optional<std::string> session_id, std::string message, std::vector<std::string> images)
{
    // The turn is asked for before anything is awaited: a stop or reset that
    // comes before it begins ends it at once, with nothing sent or written.
    auto named = trimmed_or_none(session_id);
    // A blank id has no session to ask yet, so `asked` stays empty until the checks have produced
    // a new id.
    auto asked = named ? context.registry.ask_turn(*named) : std::optional<std::uint64_t>();
    auto check = [&] {
        return check_ai_chat_turn(context.settings, context.endpoint.console_host, session_id, message, images);
    };
    auto checked = co_await run_blocking(context.pool, std::move(check));
    if (!checked.finished())
        co_return fail_text(checked.failure_text());
    auto& turn = checked.value();
    if (!turn)
        co_return Failure(std::move(turn).error());
    auto id = turn->session_id;
    // A session the back end names itself is new: nothing can have stopped it.
    if (!named)
        asked = context.registry.ask_turn(id);
    // A turn stopped during the checks returns its id as a success, and its message is not
    // recorded.
    if (!asked || !context.registry.is_current(id, *asked))
        co_return id;
    // The ticket is a local, so it is held until this coroutine ends, through the whole loop.
    auto ticket = co_await turns.enter(ai_turn_key(id, *asked));
    // The wait for the ticket may have been long, so the generation is passed again and a refused
    // turn ends quietly.
    if (!context.registry.begin_user_turn(id, turn->text, images, *asked))
        co_return id;
    // The loop's final text is not passed on: the caller gets the session id, and the text has
    // already gone out as delta events.
    auto ran = co_await run_ai_chat_loop(context, id, std::move(turn->api_key), *asked);
    if (!ran)
        co_return Failure(std::move(ran).error());
    co_return id;
}

}
