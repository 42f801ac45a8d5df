/*
 * Plays a chat service to a client under test, answering from replies that the test has queued.
 * The server's handlers check the key, take the front reply under m_mutex and hand it to send
 * after unlocking. m_changed serves two kinds of waiter: tests waiting for a number of requests,
 * and stalled replies waiting for release() or the destructor. The static builders produce the
 * event strings and whole replies that tests queue.
 */
#include "support/deepseek_mock.h"

#include <chrono>

namespace korvel::test {

namespace {

using nlohmann::json;

constexpr char kChatPath[] = "/beta/chat/completions";

// Answers the whole header value, "Bearer " included. A missing header gives an empty string,
// which cannot equal the prefixed key it is compared with.
std::string bearer_of(httplib::Request const& request)
{
    return request.has_header("Authorization") ? request.get_header_value("Authorization") : std::string();
}

// Wraps a delta in the envelope shared by the text, reasoning and tool events. The finish reason
// stays null, so a stream built from these ends by its [DONE] event, not by a reason.
json delta_event(json delta)
{
    return {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"model", "deepseek-flash"},
        {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", nullptr}}})}};
}

// Serves both `content` and `tool_calls`: a non-empty string or a non-empty array counts, while a
// missing key, null, "" and [] do not.
bool has_text(json const& message, char const* key)
{
    auto it = message.find(key);
    return it != message.end() && ((it->is_string() && !it->get_ref<std::string const&>().empty()) || (it->is_array() && !it->empty()));
}

}

DeepseekMock::DeepseekMock(std::string api_key)
    : m_api_key(std::move(api_key))
{
    m_server.on("POST", kChatPath, [this](auto const& request, auto& response) { handle_chat(request, response); });
    m_server.on("GET", "/models", [this](auto const& request, auto& response) { handle_models(request, response); });
}

DeepseekMock::~DeepseekMock()
{
    {
        // The flag changes under the lock so that a handler between testing its condition and
        // going to sleep cannot miss the wake-up. It would otherwise keep waiting, and the
        // server's destructor with it.
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
}

void DeepseekMock::queue(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void DeepseekMock::strict_history(bool on)
{
    std::lock_guard lock(m_mutex);
    m_strict = on;
}

void DeepseekMock::queue_models(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_models_queue.push_back(std::move(reply));
}

void DeepseekMock::handle_models(httplib::Request const& request, httplib::Response& response)
{
    // Checked before the queue is touched, so a request with a wrong key does not use up a
    // scripted reply.
    if (bearer_of(request) != "Bearer " + m_api_key) {
        response.status = 401;
        response.set_content(error_body("Authentication Fails, Your api key is invalid"), "application/json");
        return;
    }
    std::optional<Reply> reply;
    {
        std::unique_lock lock(m_mutex);
        if (!m_models_queue.empty()) {
            reply = std::move(m_models_queue.front());
            m_models_queue.pop_front();
        }
        // A plain reply has to be held here, as send stalls only streamed ones. The wait gives up
        // the mutex, so release() and other handlers can go on meanwhile.
        if (reply && reply->stall && !reply->streamed) {
            m_changed.wait(lock, [&] { return m_released || m_ending; });
            if (m_ending)
                return;
        }
    }
    if (reply) {
        send(std::move(*reply), response);
        return;
    }
    json list = {{"object", "list"},
        {"data", json::array({{{"id", "deepseek-flash"}, {"object", "model"}, {"owned_by", "deepseek"}}, {{"id", "deepseek-pro"}, {"object", "model"}, {"owned_by", "deepseek"}}})}};
    response.set_content(list.dump(), "application/json");
}

std::vector<RecordedRequest> DeepseekMock::models_requests() const
{
    std::vector<RecordedRequest> out;
    for (auto const& request : m_server.requests())
        if (request.method == "GET" && request.path == "/models")
            out.push_back(request);
    return out;
}

void DeepseekMock::release()
{
    {
        std::lock_guard lock(m_mutex);
        // Nothing sets this back: after one release(), later replies marked to stall no longer
        // wait.
        m_released = true;
    }
    m_changed.notify_all();
}

bool DeepseekMock::wait_for_requests(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    // Counts chat requests as they reach the handler, refused and unscripted ones included, but
    // not model lists. If enough have already come it returns at once.
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_chat_count >= count; });
}

std::vector<RecordedRequest> DeepseekMock::chat_requests() const
{
    std::vector<RecordedRequest> out;
    for (auto const& request : m_server.requests())
        if (request.method == "POST" && request.path == kChatPath)
            out.push_back(request);
    return out;
}

std::vector<json> DeepseekMock::bodies() const
{
    std::vector<json> out;
    // Parsing without exceptions turns a malformed body into a discarded value, so the entries
    // keep the same positions as in chat_requests().
    for (auto const& request : chat_requests())
        out.push_back(json::parse(request.body, nullptr, false));
    return out;
}

std::vector<std::string> DeepseekMock::refusals() const
{
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

// Walks the messages once, keeping the ids of calls still without an answer and the role of the
// message before. After an assistant message calling a and b, tool answers for both must come
// before any other role; if a user message follows the answer for a alone, the fault names b.
// Answers the first fault found, or nothing for an acceptable history.
std::optional<std::string> DeepseekMock::history_fault(json const& body) const
{
    auto messages = body.find("messages");
    // A body that did not parse has no such member either, and is refused here.
    if (messages == body.end() || !messages->is_array())
        return "messages must be an array";
    std::vector<std::string> unanswered;
    std::string previous;
    for (auto const& message : *messages) {
        auto role = message.value("role", "");
        if (role == "tool") {
            auto id = message.value("tool_call_id", "");
            auto it = std::find(unanswered.begin(), unanswered.end(), id);
            if (it == unanswered.end())
                return "Messages with role 'tool' must be a response to a preceding message with 'tool_calls'";
            // Answers may come in any order, but each uses up its id, so a second answer to the
            // same call is a fault.
            unanswered.erase(it);
            // Recorded so that an assistant message after tool answers does not count as the
            // second in a row.
            previous = role;
            continue;
        }
        if (!unanswered.empty())
            return "An assistant message with 'tool_calls' must be followed by tool messages responding to each "
                   "'tool_call_id'. The following tool_call_ids did not have response messages: "
                + unanswered.front();
        if (role == "assistant") {
            if (!has_text(message, "content") && !has_text(message, "tool_calls"))
                return "Invalid assistant message: content or tool_calls must be set";
            if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array())
                for (auto const& call : *calls)
                    unanswered.push_back(call.value("id", ""));
        }
        // Other roles are not compared, so two system messages in a row pass.
        if ((role == "user" || role == "assistant") && role == previous)
            return "deepseek does not support successive " + role + " messages";
        previous = role;
    }
    // The same rule at the end of the list, where no later message would bring the open call to
    // light.
    if (!unanswered.empty())
        return "An assistant message with 'tool_calls' must be followed by tool messages responding to each "
               "'tool_call_id'. The following tool_call_ids did not have response messages: "
            + unanswered.front();
    return std::nullopt;
}

void DeepseekMock::handle_chat(httplib::Request const& request, httplib::Response& response)
{
    std::optional<Reply> reply;
    {
        std::lock_guard lock(m_mutex);
        ++m_chat_count;
        // The order decides which answer wins: first the key, then the strict history check, then
        // the queue. A refused request leaves the queue as it was, so the scripted reply goes to
        // the next acceptable one.
        if (bearer_of(request) != "Bearer " + m_api_key) {
            reply = answer(401, error_body("Authentication Fails, Your api key is invalid"));
        } else if (m_strict) {
            auto body = json::parse(request.body, nullptr, false);
            if (auto fault = history_fault(body)) {
                m_refusals.push_back(*fault);
                reply = answer(400, error_body(*fault));
            }
        }
        if (!reply && !m_queue.empty()) {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    // Comes before sending, so a test in wait_for_requests can wake, and call release(), while
    // this reply is still stalled.
    m_changed.notify_all();
    send(reply ? std::move(*reply) : answer(500, error_body("no scripted answer")), response);
}

void DeepseekMock::send(Reply reply, httplib::Response& response)
{
    response.status = reply.status;
    if (!reply.streamed) {
        response.set_content(reply.body, reply.content_type);
        return;
    }
    // The provider runs after the handler has returned, so the reply and the position in it are
    // held by shared pointers that the callback owns.
    auto state = std::make_shared<Reply>(std::move(reply));
    auto next = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider("text/event-stream", [this, state, next](std::size_t, httplib::DataSink& sink) {
        // One chunk per call: the server calls again until the sink is done or the provider
        // returns false, so `next` must outlast each call.
        if (*next < state->chunks.size()) {
            auto const& chunk = state->chunks[(*next)++];
            return sink.write(chunk.data(), chunk.size());
        }
        // Returning false drops the connection without the closing chunk, which the client sees as
        // a body cut short. This is tested before `stall`, so a reply with both flags closes
        // without waiting.
        if (state->close_early)
            return false;
        if (state->stall) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_released || m_ending; });
            if (m_ending)
                return false;
        }
        // Writes the closing chunk, which ends the body properly.
        sink.done();
        return true;
    });
}

DeepseekMock::Reply DeepseekMock::answer(int status, std::string body, std::string content_type)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

DeepseekMock::Reply DeepseekMock::stream(std::vector<std::string> chunks)
{
    Reply reply;
    reply.chunks = std::move(chunks);
    // This flag, not the presence of chunks, makes send choose the event stream; an empty list
    // gives a stream that ends at once.
    reply.streamed = true;
    return reply;
}

std::string DeepseekMock::event(json const& payload)
{
    // dump() without an indent stays on one line and escapes line breaks inside strings, so a
    // payload cannot end its event early.
    return "data: " + payload.dump() + "\n\n";
}

std::string DeepseekMock::text(std::string_view piece)
{
    return event(delta_event({{"content", piece}}));
}

std::string DeepseekMock::reasoning(std::string_view piece)
{
    return event(delta_event({{"reasoning_content", piece}}));
}

// `arguments` is a fragment of JSON text, sent as a string and not parsed, so a test can cut it
// anywhere. Pieces with the same index belong to one call: the first carries id and name, and
// later ones pass both empty and add only more arguments.
std::string DeepseekMock::tool_piece(int index, std::string_view id, std::string_view name, std::string_view arguments)
{
    json call = {{"index", index}};
    if (!id.empty()) {
        call["id"] = id;
        call["type"] = "function";
    }
    json function = {{"arguments", arguments}};
    if (!name.empty())
        function["name"] = name;
    call["function"] = std::move(function);
    return event(delta_event({{"tool_calls", json::array({std::move(call)})}}));
}

std::string DeepseekMock::usage(std::uint64_t prompt, std::uint64_t completion, std::uint64_t cached)
{
    // The event has no choices, only counts. With a prompt of 10 and 4 cached the misses are 6;
    // with 12 cached the minimum makes them 0, where a plain unsigned subtraction would wrap
    // round.
    return event({{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", json::array()},
        {"usage",
            {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion},
                {"prompt_cache_hit_tokens", cached}, {"prompt_cache_miss_tokens", prompt - std::min(prompt, cached)}}}});
}

std::string DeepseekMock::done()
{
    return "data: [DONE]\n\n";
}

std::string DeepseekMock::comment(std::string_view text)
{
    // A line starting with a colon is a comment in an event stream, which a client has to skip.
    return ": " + std::string(text) + "\n\n";
}

DeepseekMock::Reply DeepseekMock::answer_text(std::string_view content, std::uint64_t prompt, std::uint64_t completion)
{
    return stream({text(content), usage(prompt, completion, 0), done()});
}

DeepseekMock::Reply DeepseekMock::answer_tool(std::string_view id, std::string_view name, std::string_view arguments)
{
    // The arguments go out whole in one piece, with fixed counts of 10 and 5 tokens.
    return stream({tool_piece(0, id, name, arguments), usage(10, 5, 0), done()});
}

std::string DeepseekMock::error_body(std::string_view message)
{
    // Type and code are the same for every error, the 401 included, so only the status and the
    // message tell errors apart.
    return json {{"error",
                     {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr},
                         {"code", "invalid_request_error"}}}}
        .dump();
}

}
