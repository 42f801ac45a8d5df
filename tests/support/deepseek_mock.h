#pragma once

// A stand-in for the DeepSeek chat-completions service on 127.0.0.1 (HTTPS).
// Each test scripts the answers of its requests in order: a plain answer
// (status and body) or a stream of raw server-sent-event chunks sent chunked
// as text/event-stream, which may stop early (the connection closes) or stall
// after the head until release(). Every request is logged. A request without
// the shared key gets the service's 401; in strict-history mode a history the
// real service refuses gets its 400.
//
//     test::DeepseekMock mock("sk-test");
//     mock.queue(test::DeepseekMock::stream({mock.text("你好"), mock.usage(10, 2, 0), mock.done()}));
//     ... endpoint.api_origin = mock.base_url(); endpoint.ca_file = mock.ca_file(); ...
//     EXPECT_EQ(mock.bodies().at(0)["model"], "deepseek-flash");

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mock_http_server.h"

namespace korvel::test {

class DeepseekMock {
public:
    struct Reply {
        int status = 200;
        // A plain answer's body; unused when `chunks` is set.
        std::string body;
        std::string content_type = "application/json";
        // Sent one by one as chunks of a text/event-stream answer.
        std::vector<std::string> chunks;
        bool streamed = false;
        // After the chunks: close the connection without ending the body.
        bool close_early = false;
        // After the chunks: send nothing more until release() (or the end of the mock).
        bool stall = false;
    };

    explicit DeepseekMock(std::string api_key = "sk-test");
    ~DeepseekMock();
    DeepseekMock(DeepseekMock const&) = delete;
    DeepseekMock& operator=(DeepseekMock const&) = delete;

    std::string base_url() const { return m_server.base_url(); }
    std::filesystem::path const& ca_file() const { return m_server.ca_certificate_path(); }
    MockHttpServer& server() { return m_server; }

    // The answer of the next chat request; with none queued a request gets 500.
    void queue(Reply reply);
    // Refuse, with the service's 400, a history the service refuses: an
    // assistant call without its tool answer, an assistant message with
    // neither content nor calls, two user or two assistant messages in a row.
    void strict_history(bool on = true);
    // The answer of the next GET /models with the right key; with none queued
    // the list of two models. A plain answer that stalls sends nothing at all
    // until release().
    void queue_models(Reply reply);
    // Lets a stalled answer end its body.
    void release();
    // Waits (up to a minute) until `count` chat requests have come; false when they did not.
    bool wait_for_requests(std::size_t count);

    // Chat requests in arrival order, with their bodies as parsed JSON.
    std::vector<RecordedRequest> chat_requests() const;
    std::vector<nlohmann::json> bodies() const;
    // Why strict mode refused a request, in order.
    std::vector<std::string> refusals() const;
    std::vector<RecordedRequest> models_requests() const;

    static Reply answer(int status, std::string body, std::string content_type = "application/json");
    static Reply stream(std::vector<std::string> chunks);

    // One "data:" event of the stream (a line and the blank line after it).
    static std::string event(nlohmann::json const& payload);
    static std::string text(std::string_view piece);
    static std::string reasoning(std::string_view piece);
    // A piece of tool call `index`; an empty id or name is left out, as the
    // service leaves them out of every piece but the first.
    static std::string tool_piece(int index, std::string_view id, std::string_view name, std::string_view arguments);
    static std::string usage(std::uint64_t prompt, std::uint64_t completion, std::uint64_t cached);
    static std::string done();
    static std::string comment(std::string_view text);
    // A whole streamed answer: the content in one piece, then usage and [DONE].
    static Reply answer_text(std::string_view content, std::uint64_t prompt = 10, std::uint64_t completion = 5);
    // A whole streamed answer calling one tool.
    static Reply answer_tool(std::string_view id, std::string_view name, std::string_view arguments);

    // The service's error body.
    static std::string error_body(std::string_view message);

private:
    void handle_chat(httplib::Request const& request, httplib::Response& response);
    void handle_models(httplib::Request const& request, httplib::Response& response);
    std::optional<std::string> history_fault(nlohmann::json const& body) const;
    void send(Reply reply, httplib::Response& response);

    std::string m_api_key;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Reply> m_queue;
    std::deque<Reply> m_models_queue;
    bool m_strict = false;
    bool m_released = false;
    bool m_ending = false;
    std::size_t m_chat_count = 0;
    std::vector<std::string> m_refusals;
    // Last, so that it goes first: its destructor waits for a request still in
    // a handler (one held until the end), which uses the members above.
    MockHttpServer m_server {MockHttpServer::Scheme::Https};
};

}
