/*
 * Tests HttpClient against a local mock server, along with the text helpers that build addresses
 * and status lines. A test registers handlers on the mock, makes a client with client_for, sends a
 * request and then checks both the answer and what the server recorded. Answers arrive either
 * collected, as from get_small, get_bounded and head, or through a head callback and a block
 * callback, as from post. Failures carry a stage, so the tests can tell a refused redirect from a
 * body the caller turned down.
 */
#include "net/http_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/mock_http_server.h"

namespace korvel::net {
namespace {

HttpRequest request(std::string url, std::vector<HttpHeader> headers = {}, std::optional<ByteRange> range = std::nullopt)
{
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.range = range;
    return r;
}

HttpClient client_for(test::MockHttpServer const& server)
{
    HttpClientOptions options;
    options.user_agent = "korvel-test/1";
    // A mock without a certificate path leaves ca_file unset; for the HTTPS one the client needs
    // this file to accept the server's certificate.
    if (!server.ca_certificate_path().empty())
        options.ca_file = server.ca_certificate_path();
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client) << client.error();
    return *client;
}

TEST(HttpClient, AGetCarriesTheCallersHeadersAndRange)
{
    test::MockHttpServer server(test::MockHttpServer::Scheme::Https);
    server.on("GET", "/file", [](auto const&, auto& res) { res.set_content("0123456789", "application/octet-stream"); });
    auto client = client_for(server);

    auto whole = client.get_small(request(server.base_url() + "/file", {{"Accept", "application/json"}, {"apikey", "k"}}), 100);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->first.status, 200);
    EXPECT_EQ(whole->second, "0123456789");
    EXPECT_EQ(whole->first.header("content-type"), "application/octet-stream");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("apikey"), "k");
    EXPECT_EQ(sent.header("User-Agent"), "korvel-test/1");
    // The mock gives an empty string for a header that was not sent, so this shows that no Range
    // goes out unless one is asked for.
    EXPECT_EQ(sent.header("Range"), "");

    struct RangeCase {
        ByteRange range;
        char const* header;
        char const* body;
    };
    // Both ends of a range are inclusive and a missing end means the rest: of the ten bytes, {2,
    // 4} gets "234" and {7, nullopt} gets "789".
    for (auto const& c : {RangeCase {{2, 4}, "bytes=2-4", "234"}, RangeCase {{7, std::nullopt}, "bytes=7-", "789"}}) {
        // Cleared in each round so that at(0) below is this round's request.
        server.clear_requests();
        auto part = client.get_small(request(server.base_url() + "/file", {}, c.range), 100);
        ASSERT_TRUE(part) << part.error().message;
        EXPECT_EQ(server.requests().at(0).header("Range"), c.header);
        EXPECT_EQ(part->first.status, 206);
        EXPECT_EQ(part->second, c.body);
        EXPECT_TRUE(part->first.header("Content-Range").has_value());
    }
}

TEST(HttpClient, ABoundedGetReadsOnlyA2xxBodyWithinItsLimit)
{
    test::MockHttpServer server;
    server.on("GET", "/ten", [](auto const&, auto& res) { res.set_content("0123456789", "text/plain"); });
    server.on("GET", "/gone", [](auto const&, auto& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    auto client = client_for(server);
    struct Case {
        char const* path;
        BodyLimit limit;
        long status;
        bool refused;
        char const* body;
        char const* failure; // empty: none
    };
    // Ten bytes pass a limit of 10 and fail a limit of 9, and then no part of the body is handed
    // over. A 404 is not a failure here: status_refused is set and the body stays empty.
    Case const cases[] = {
        {"/ten", {10, "too large"}, 200, false, "0123456789", ""},
        {"/ten", {9, "too large"}, 200, false, "", "too large"},
        {"/ten", {9, "too large", true}, 200, false, "", "too large"},
        {"/gone", {100, "too large"}, 404, true, "", ""},
    };
    for (auto const& c : cases) {
        auto got = client.get_bounded(request(server.base_url() + c.path), c.limit);
        EXPECT_EQ(got.head.status, c.status) << c.path << " " << c.limit.limit;
        EXPECT_EQ(got.status_refused, c.refused) << c.path;
        EXPECT_EQ(got.failure ? got.failure->message : "", c.failure) << c.path << " " << c.limit.limit;
        if (!*c.failure) {
            EXPECT_EQ(got.body, c.body) << c.path;
        }
    }

    // The body spans several blocks and is one byte over the limit, so a check made while reading
    // could already have kept some of it; the empty body rules that out.
    server.on("GET", "/ten", [](auto const&, auto& res) { res.set_content(std::string(4 * kBodyBlockSize, 'x'), "text/plain"); });
    auto early = client.get_bounded(request(server.base_url() + "/ten"), {4 * kBodyBlockSize - 1, "too large", true});
    ASSERT_TRUE(early.failure);
    EXPECT_EQ(early.failure->stage, HttpFailure::Stage::Caller);
    EXPECT_TRUE(early.body.empty()); // judged by its Content-Length, before any body
    // No response head arrives from a refused connection, so the status stays 0.
    EXPECT_EQ(client.get_bounded(request("http://127.0.0.1:1/"), {10, "too large"}).head.status, 0);
}

TEST(HttpClient, AHeadAnswersTheHeadWithoutABody)
{
    test::MockHttpServer server;
    server.on("HEAD", "/file", [](auto const&, auto& res) {
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(std::string(4096, 'x'), "application/zip");
    });
    auto head = client_for(server).head(request(server.base_url() + "/file", {{"X-Probe", "1"}}));
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    // The length comes from the Content-Length header, since a HEAD answer has no body to measure.
    EXPECT_EQ(head->content_length, 4096u);
    EXPECT_EQ(head->header("accept-ranges"), "bytes");
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
    EXPECT_EQ(server.requests().at(0).header("X-Probe"), "1");
}

TEST(HttpClient, AStreamedPostSendsItsBodyAndIsNotRedirected)
{
    test::MockHttpServer server;
    server.on("POST", "/chat", [](auto const&, auto& res) {
        res.set_chunked_content_provider("text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // Each event is 9 bytes long: offset 0 sends the first, offset 9 the second, and
            // offset 18 ends the stream.
            if (offset < 18)
                sink.write(offset == 0 ? "data: a\n\n" : "data: b\n\n", 9);
            else
                sink.done();
            return true;
        });
    });
    // A 307 asks for the same method and body at the new address, so following it would post a
    // second time, to /chat.
    server.on("POST", "/moved", [&](auto const&, auto& res) { res.set_redirect(server.base_url() + "/chat", 307); });
    auto client = client_for(server);
    std::string received;
    long status = 0;
    auto posted = client.post(
        request(server.base_url() + "/chat", {{"Authorization", "Bearer s"}, {"Content-Type", "application/json"}}),
        R"({"stream":true})",
        [&](ResponseHead const& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [&](std::string_view block) -> Result<void> {
            received.append(block);
            return {};
        });
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, "data: a\n\ndata: b\n\n");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, R"({"stream":true})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer s");
    // libcurl can add "Expect: 100-continue" to a POST and wait for the server's go-ahead; this
    // makes sure none was sent.
    EXPECT_EQ(sent.header("Expect"), "");

    server.clear_requests();
    auto moved = client.post(
        request(server.base_url() + "/moved", {}), "{}",
        [&](ResponseHead const& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [](std::string_view) -> Result<void> { return {}; });
    ASSERT_TRUE(moved) << moved.error().message;
    // status still held 200 from the first post, so 307 shows that the redirect's own head reached
    // the callback; the single request shows it was not followed.
    EXPECT_EQ(status, 307);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, RedirectsLeadToHttpOrHttpsOnly)
{
    test::MockHttpServer server;
    server.on("GET", "/away", [](auto const&, auto& res) { res.set_redirect("ftp://127.0.0.1/file", 302); });
    auto answer = client_for(server).get_small(server.base_url() + "/away", 100);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::RedirectRefused);
}

TEST(HttpClient, DebugLinesNameHeadersButNeverTheirValuesNorTheQuery)
{
    test::MockHttpServer server;
    server.on("GET", "/v1/x.json", [](auto const&, auto& res) { res.set_content("{}", "application/json"); });
    auto logger = log::get("korvel_lib::net");
    // The logger outlives this test. Its level goes back to info before the first ASSERT, which
    // could otherwise leave the test early with debug still on for later ones.
    logger->set_level(spdlog::level::debug);
    test::LogCapture logs;
    auto answer = client_for(server).get_small(
        request(server.base_url() + "/v1/x.json?key=link-secret&expires=1", {{"apikey", "api-secret"}, {"Authorization", "Bearer auth-secret"}}),
        100);
    logger->set_level(spdlog::level::info);
    ASSERT_TRUE(answer);
    auto text = logs.text();
    // The address is cut before its "?", and headers appear as names in the order given.
    EXPECT_NE(text.find("http_request: method=GET, url=" + server.base_url() + "/v1/x.json, headers=apikey,Authorization"), std::string::npos) << text;
    EXPECT_NE(text.find("status=200"), std::string::npos) << text;
    for (auto const* secret : {"api-secret", "auth-secret", "link-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(HttpTexts, PathSegmentsQueriesAndReasons)
{
    struct Segment {
        char const* in;
        char const* out;
    };
    // A segment made of dots alone is escaped whole, since URL handling takes a bare "." or ".."
    // as a step in the path; "..a" is an ordinary name and stays. "/", "?" and "#" are escaped
    // because they would end the segment.
    for (auto const& [in, out] : {Segment {"skyrim", "skyrim"}, Segment {"12?x=1#y", "12%3Fx%3D1%23y"},
             Segment {"a b/c", "a%20b%2Fc"}, Segment {"v1.2", "v1.2"}, Segment {".", "%2E"}, Segment {"..", "%2E%2E"},
             Segment {"...", "%2E%2E%2E"}, Segment {"..a", "..a"}, Segment {"é", "%C3%A9"}, Segment {"", ""}})
        EXPECT_EQ(encode_path_segment(in), out) << in;

    // Blanks become %20 and not "+"; "&" and "=" inside a value are escaped so that they cannot
    // split the pair.
    EXPECT_EQ(query_string({{"key", "a b"}, {"expires", "1&2"}, {"q", "é=?"}}), "key=a%20b&expires=1%262&q=%C3%A9%3D%3F");
    // Pairs join with "?" or, when the address already has a query, with "&"; an empty list leaves
    // the address unchanged.
    EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
    EXPECT_EQ(with_query("https://h/p", {{"tab", "files"}}), "https://h/p?tab=files");
    EXPECT_EQ(with_query("https://h/p?tab=files", {{"file_id", "9"}}), "https://h/p?tab=files&file_id=9");

    struct Reason {
        long status;
        char const* reason;
        char const* status_only;
    };
    // For a code without a known reason, reason_text adds a placeholder while status_text gives
    // just the number.
    for (auto const& r : {Reason {404, "404 Not Found", "404 Not Found"}, Reason {429, "429 Too Many Requests", "429 Too Many Requests"},
             Reason {500, "500 Internal Server Error", "500 Internal Server Error"},
             Reason {599, "599 <unknown status code>", "599"}}) {
        EXPECT_EQ(reason_text(r.status), r.reason);
        EXPECT_EQ(status_text(r.status), r.status_only);
    }
}

}
}
