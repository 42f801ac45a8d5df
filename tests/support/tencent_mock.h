#pragma once

// A stand-in for Tencent Cloud Machine Translation on 127.0.0.1 (HTTPS). It
// shares the secret key with the test and checks every request's TC3 signature
// on its own (OpenSSL, not the client's code); a request whose signature does
// not match gets the service's Error reply. Otherwise the test's reply
// function answers.
//
//     test::TencentMock mock("AKIDtest", "secret");
//     mock.reply([](auto const& asked) { return test::TencentMock::target("你好"); });
//     ... service.base_url = mock.base_url(); service.ca_file = mock.ca_file(); ...

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/mock_http_server.h"

namespace korvel::test {

class TencentMock {
public:
    struct Asked {
        std::string source_text;
        std::string source;
    };
    struct Reply {
        int status = 200;
        std::string body;
    };
    using ReplyFn = std::function<Reply(Asked const&)>;

    static inline constexpr char kSignatureMismatch[]
        = "The provided credentials could not be validated. Please check your signature is correct.";

    TencentMock(std::string secret_id, std::string secret_key);
    ~TencentMock();
    TencentMock(TencentMock const&) = delete;
    TencentMock& operator=(TencentMock const&) = delete;

    std::string base_url() const { return m_server.base_url(); }
    std::filesystem::path const& ca_file() const { return m_server.ca_certificate_path(); }
    MockHttpServer& server() { return m_server; }

    void reply(ReplyFn fn);
    // Every later request waits (up to a minute) until release(): a service that does not answer.
    void stall();
    void release();

    // Requests whose signature matched, in arrival order.
    std::vector<Asked> asked() const;
    std::size_t request_count() const { return m_server.request_count(); }

    static Reply target(std::string const& text, int status = 200);
    static Reply error(std::string const& message, int status = 200);

private:
    void handle(httplib::Request const& request, httplib::Response& response);
    bool signature_matches(httplib::Request const& request) const;

    std::string m_secret_id;
    std::string m_secret_key;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stalled = false;
    ReplyFn m_reply;
    std::vector<Asked> m_asked;
    // Last, so that it goes first: its destructor waits for a request still in
    // `handle` (a stalled one just released), which uses the members above.
    MockHttpServer m_server {MockHttpServer::Scheme::Https};
};

}
