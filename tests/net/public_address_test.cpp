/*
 * Tests the rule that keeps a client with public_addresses_only set from connecting to local or
 * private addresses. The classification is checked first on address texts, then service_origins
 * and is_service_address on the configured services. The last two tests send real requests and
 * expect the refusal after the name is resolved, when the socket would open; they read it from the
 * failure and from the log. The private addresses are tried in a forked child, which reports back
 * through a pipe.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/http_client.h"
#include "net/public_address.h"
#include "support/log_capture.h"
#include "support/mock_http_server.h"

namespace korvel::net {
namespace {

TEST(PublicAddress, OnlyThePublicInternetCounts)
{
    struct Case {
        char const* address;
        bool is_public;
    } const cases[] = {
        {"8.8.8.8", true},
        {"1.1.1.1", true},
        {"172.32.0.1", true},
        {"100.128.0.1", true},
        {"0.0.0.0", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"10.20.30.40", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"224.0.0.251", false},
        {"239.255.255.250", false},
        {"255.255.255.255", false},
        {"2001:4860:4860::8888", true},
        {"2606:4700::1111", true},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fec0::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_public_address_text(c.address), std::optional<bool>(c.is_public)) << c.address;
    // A name is not an address literal, and nullopt keeps that answer apart from "not public".
    EXPECT_EQ(is_public_address_text("localhost"), std::nullopt);
}

TEST(PublicAddress, TheConfiguredServicesAreKnownByTheirOrigin)
{
    Endpoints endpoints;
    endpoints.nexusWeb = "http://127.0.0.1:8080/";
    endpoints.thunderstore = "https://thunderstore.io";
    auto origins = service_origins(endpoints);
    // An origin is scheme, host and port, with the port written out even when the address leaves
    // it to the scheme, as 443 for https. Services left unset add nothing. Plain http to
    // thunderstore.io means port 80, so it does not match below.
    EXPECT_EQ(origins, (std::vector<std::string> {"http://127.0.0.1:8080", "https://thunderstore.io:443"}));
    EXPECT_TRUE(is_service_address("http://127.0.0.1:8080/skyrim/mods/1", origins));
    EXPECT_TRUE(is_service_address("https://Thunderstore.io/c/x", origins));
    EXPECT_FALSE(is_service_address("http://127.0.0.1:8081/", origins));
    EXPECT_FALSE(is_service_address("http://thunderstore.io/c/x", origins));
    EXPECT_FALSE(is_service_address("not an address", origins));
}

// A page-named address on this machine: refused where the socket would open,
// so the server never sees the request.
TEST(PublicAddress, ALoopbackAddressIsRefusedBeforeAnyRequest)
{
    test::MockHttpServer server;
    server.on("GET", "/.*", [](auto const&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    test::LogCapture logs;
    HttpClientOptions options;
    options.public_addresses_only = true;
    // A name of the test's own resolution that leads to loopback.
    options.resolve = {fmt::format("page.test:{}:127.0.0.1", server.port())};
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client);
    // One address shows the IP in its text, the other hides it behind a name; a check of the text
    // alone would let the second through.
    for (auto const& url : {server.base_url() + "/a.png", fmt::format("http://page.test:{}/a.png", server.port())}) {
        auto got = client->get(
            url, [](ResponseHead const&) -> Result<void> { return {}; }, [](std::string_view) -> Result<void> { return {}; });
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().stage, HttpFailure::Stage::Send) << url;
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(logs.contains("korvel_lib::net", "connection refused: 127.0.0.1 is not a public address")) << logs.text();

    // The same request without the rule reaches the server.
    auto open = HttpClient::create({});
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->get(
        server.base_url() + "/a.png", [](ResponseHead const&) -> Result<void> { return {}; },
        [](std::string_view) -> Result<void> { return {}; }));
    EXPECT_EQ(server.request_count(), 1u);
}

// A name the test resolves to a private address is refused at the socket
// step. It runs in a child inside a network namespace of its own (loopback
// only, and down), so that not even a failed refusal could send a packet.
TEST(PublicAddress, APrivateAddressIsRefusedAtTheSocketStep)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The forked child has a single thread, which Linux demands of a process that enters a new
    // user namespace.
    auto child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        // The child answers with one letter and leaves by _exit, so it runs neither the remaining
        // tests nor the exit handlers copied from the parent.
        auto report = [&](char code) {
            (void)!write(pipe_ends[1], &code, 1);
            _exit(0);
        };
        // A new user namespace gives an ordinary user the right to make a network namespace; the
        // second call covers a privileged process where user namespaces are barred.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNET) != 0)
            report('s');
        test::LogCapture logs;
        HttpClientOptions options;
        options.public_addresses_only = true;
        options.connect_timeout = std::chrono::seconds(5);
        // The port in each entry must match the request's, here 80 from plain http, or libcurl
        // would look the name up elsewhere.
        options.resolve = {"private.test:80:10.20.30.40", "metadata.test:80:169.254.169.254", "six.test:80:[fd00::5]"};
        auto client = HttpClient::create(options);
        if (!client)
            report('c');
        for (auto const* url : {"http://private.test/a.png", "http://metadata.test/latest/", "http://six.test/"}) {
            auto got = client->get(
                url, [](ResponseHead const&) -> Result<void> { return {}; },
                [](std::string_view) -> Result<void> { return {}; });
            if (got)
                report('g');
        }
        // Without a network the requests would fail in any case; the log lines are what prove that
        // the address rule stopped them.
        for (auto const* address : {"10.20.30.40", "169.254.169.254", "fd00::5"}) {
            if (!logs.contains("korvel_lib::net", fmt::format("connection refused: {} is not a public address", address)))
                report('l');
        }
        report('y');
    }
    // With the parent's write end closed, read returns 0 if the child dies without a letter, so
    // the test fails on got instead of hanging.
    close(pipe_ends[1]);
    char code = 0;
    auto got = read(pipe_ends[0], &code, 1);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 1);
    if (code == 's')
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(code, 'y') << "g: a request went on, l: a refusal was not logged, c: no client";
}

}
}
