/*
 * Checks the sentences a user sees when a request gets no usable answer. Real failures come from
 * local servers: each address goes through HttpClient, and the error that comes back is turned
 * into text by transport_failure_text. Curl codes are then mapped to kinds directly, without a
 * network. The last test covers an answer that did arrive but holds a web page instead of data.
 */
#include "net/transport_failure.h"

#include <curl/curl.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/mock_http_server.h"
#include "support/range_file_server.h"

namespace korvel::net {
namespace {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listens on: a server's, after it has gone.
int closed_port()
{
    test::RangeFileServer server;
    // The port number is read before the server's destructor runs, so the caller gets a number
    // whose listener is already gone.
    return server.port();
}

std::string sentence_for(std::string const& url, HttpClientOptions options = {})
{
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client) << client.error();
    auto answer = client->get_small(url, 1 << 20);
    EXPECT_FALSE(answer);
    // EXPECT_FALSE does not stop the function, so an unexpected answer leaves here, before error()
    // is read from a result that holds a value. The word then fails the caller's comparison as
    // well.
    if (answer)
        return "answered";
    EXPECT_TRUE(is_transport_failure(answer.error()));
    return transport_failure_text("Nexus Mods", answer.error());
}

TEST(TransportFailure, EachFailureOfTheWayIsOneSentenceWithServiceAndHost)
{
    test::MockHttpServer tls(test::MockHttpServer::Scheme::Https);
    tls.on("GET", "/x", [](auto const&, auto& res) { res.set_content("{}", "application/json"); });
    test::RangeFileServer files;
    files.serve("/stall", {.size = 1000});
    // The hold has to be in place before the stall case runs, so that its 300 ms limit ends the
    // request and not an answer.
    files.hold("/stall", 0);
    files.serve("/reset", {.size = 1000, .reset_connection = true});
    auto const closed = closed_port();

    HttpClientOptions short_limit;
    short_limit.total_timeout = 300ms;
    HttpClientOptions through_proxy;
    // The closed port serves twice: as a target that refuses and here as a proxy that refuses. The
    // two must give different sentences although both are refused connections.
    through_proxy.proxy = fmt::format("http://127.0.0.1:{}", closed);

    struct Case {
        char const* what;
        std::string url;
        HttpClientOptions options;
        std::string sentence;
    };
    Case const cases[] = {
        {"closed port", fmt::format("http://127.0.0.1:{}/x", closed), {},
            "无法连接到 Nexus Mods（127.0.0.1），请检查网络或代理设置。"},
        // The test's server certificate is not among the trusted ones.
        {"bad certificate", tls.base_url() + "/x", {},
            "与 Nexus Mods（127.0.0.1）的安全连接被拒绝（证书或 TLS 握手失败），请检查系统时间、代理或网络是否被拦截。"},
        {"stall", files.url("/stall"), short_limit, "连接 Nexus Mods（127.0.0.1）超时，请检查网络或代理设置后重试。"},
        {"reset", files.url("/reset"), {}, "与 Nexus Mods（127.0.0.1）的连接被中断，请稍后重试。"},
        {"proxy refused", "http://127.0.0.2/x", through_proxy,
            "代理服务器拒绝了到 Nexus Mods（127.0.0.2）的连接，请检查代理设置。"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sentence_for(c.url, c.options), c.sentence) << c.what;
    files.release();
}

// A name that does not resolve cannot be shown without asking a name server
// off this machine, so the library's code for it stands in.
TEST(TransportFailure, TheLibrarysCodesMapToTheSentences)
{
    struct Case {
        CURLcode code;
        TransportFailureKind kind;
    };
    // Several codes may share a kind: a failed certificate check and a failed handshake are both
    // Tls, a receive error and an empty reply both Reset. A write error arises on the receiving
    // side, so it falls to Other.
    Case const cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, TransportFailureKind::Resolve},
        {CURLE_COULDNT_CONNECT, TransportFailureKind::Connect},
        {CURLE_PEER_FAILED_VERIFICATION, TransportFailureKind::Tls},
        {CURLE_SSL_CONNECT_ERROR, TransportFailureKind::Tls},
        {CURLE_OPERATION_TIMEDOUT, TransportFailureKind::Timeout},
        {CURLE_RECV_ERROR, TransportFailureKind::Reset},
        {CURLE_GOT_NOTHING, TransportFailureKind::Reset},
        {CURLE_COULDNT_RESOLVE_PROXY, TransportFailureKind::Proxy},
        {CURLE_WRITE_ERROR, TransportFailureKind::Other},
    };
    for (auto const& c : cases)
        EXPECT_EQ(transport_failure_kind(c.code), c.kind) << c.code;
    EXPECT_EQ(transport_failure_text("Thunderstore", TransportFailureKind::Resolve, "thunderstore.io"),
        "找不到 Thunderstore 的服务器（thunderstore.io），请检查网络连接或 DNS 设置。");
    // The library's own detail, "Failed to connect", is passed in but does not appear in the
    // sentence for this kind.
    EXPECT_EQ(transport_failure_text("Nexus Mods", TransportFailureKind::Connect, "api.nexusmods.com", "Failed to connect"),
        "无法连接到 Nexus Mods（api.nexusmods.com），请检查网络或代理设置。");
}

TEST(TransportFailure, AWebPageWhereDataWasExpectedIsToldApart)
{
    // The second page begins with a UTF-8 byte order mark, spaces and a line break, all of which
    // must be skipped before the markup is looked at.
    for (auto page : {"<html><body>Just a moment...</body></html>", "\xEF\xBB\xBF  \n<!DOCTYPE html>"})
        EXPECT_TRUE(is_web_page_body(page)) << page;
    // An empty or blank body has no markup to find, so it does not count as a web page.
    for (auto data : {"{\"a\":1}", "[]", "", "  "})
        EXPECT_FALSE(is_web_page_body(data)) << data;
    EXPECT_EQ(web_page_answer_text("Steam 商店"), "Steam 商店 返回了网页而不是数据，可能被网络或验证页面拦截。");
}

}
}
