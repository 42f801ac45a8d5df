/*
 * Talks to the mock server over real sockets to check its routing, its record of requests and its
 * TLS. curl_request sends one blocking request and hands back status, body and error text in an
 * Answer, which the tests compare with their routes and with what the server recorded. The round
 * trip runs once for HTTP and once for HTTPS. Records pile up in a server until cleared, so the
 * expected counts and indexes follow the order of the requests.
 */
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/mock_http_server.h"

namespace korvel {
namespace {

using test::MockHttpServer;

// error is filled for transport failures only. A 503 or 404 is a complete response to libcurl, so
// it shows up in status while error stays empty.
struct Answer {
    long status = 0;
    std::string body;
    std::string error;
};

// libcurl may deliver one body in several pieces, so each is appended. Returning a number other
// than the bytes received would make it abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl, as the network area uses it: verification on, the mock's CA only.
Answer curl_request(std::string const& url, std::string const& ca_file, char const* post_body = nullptr)
{
    Answer answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "apikey: k-123");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // The "*" bypasses a proxy set in the environment for all hosts, so that requests go straight
    // to the local server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (!ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // Setting the fields also turns the request into a POST. libcurl keeps the pointer and does
    // not copy the text, so post_body must live until the transfer ends.
    if (post_body)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body);
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        answer.error = curl_easy_strerror(code);
    // The status is 0 when no response arrived, as after a refused handshake.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

class MockHttpServerRoundTrip : public testing::TestWithParam<MockHttpServer::Scheme> { };

TEST_P(MockHttpServerRoundTrip, AnswersRoutesAndRecordsRequests)
{
    MockHttpServer server(GetParam());
    server.on("GET", "/v1/games/[^/]+/mods", [](auto const& request, auto& response) {
        response.set_content(R"({"page":")" + request.get_param_value("page") + R"("})", "application/json");
    });
    server.on("POST", "/graphql", [](auto const& request, auto& response) {
        response.status = 201;
        response.set_content("echo:" + request.body, "text/plain");
    });
    // A later route for the same path takes over from the first.
    server.on("POST", "/graphql", [](auto const&, auto& response) { response.status = 503; });
    auto ca = GetParam() == MockHttpServer::Scheme::Https ? server.ca_certificate_path().string() : std::string();

    auto listed = curl_request(server.base_url() + "/v1/games/skyrim/mods?page=2", ca);
    EXPECT_EQ(listed.error, "");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"({"page":"2"})");

    auto posted = curl_request(server.base_url() + "/graphql", ca, R"({"query":"{}"})");
    EXPECT_EQ(posted.status, 503);

    auto unrouted = curl_request(server.base_url() + "/elsewhere", ca);
    EXPECT_EQ(unrouted.status, 404);

    auto requests = server.requests();
    // The unrouted request is recorded too: the GET, the POST and the 404 make three.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/games/skyrim/mods");
    EXPECT_EQ(requests[0].target, "/v1/games/skyrim/mods?page=2");
    EXPECT_EQ(requests[0].param("page"), "2");
    // The client sent "apikey", so this lookup by "APIKEY" must ignore case.
    EXPECT_EQ(requests[0].header("APIKEY"), "k-123");
    EXPECT_EQ(requests[1].body, R"({"query":"{}"})");
    server.clear_requests();
    EXPECT_EQ(server.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, MockHttpServerRoundTrip,
    testing::Values(MockHttpServer::Scheme::Http, MockHttpServer::Scheme::Https),
    [](auto const& info) { return info.param == MockHttpServer::Scheme::Https ? "Https" : "Http"; });

TEST(MockHttpServer, HttpsIsRealTls)
{
    MockHttpServer server(MockHttpServer::Scheme::Https);
    server.on("GET", "/", [](auto const&, auto& response) { response.set_content("ok", "text/plain"); });

    // Without the mock's certificate the client must refuse the peer.
    auto untrusted = curl_request(server.base_url() + "/", "/dev/null");
    EXPECT_NE(untrusted.error, "");
    // Plain HTTP against the TLS port is no answer either.
    auto plain = curl_request("http://127.0.0.1:" + std::to_string(server.port()) + "/", "");
    EXPECT_NE(plain.status, 200);

    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(server.ca_certificate_path().c_str());
    client.enable_server_certificate_verification(true);
    auto answer = client.Get("/");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "ok");
    // Only the verified client's request is recorded; the refused handshake and the plain HTTP
    // attempt leave no entry.
    EXPECT_EQ(server.request_count(), 1u);
}

}
}
