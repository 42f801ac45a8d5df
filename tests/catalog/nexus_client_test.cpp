/*
 * Runs the Nexus client against the HTTPS mock and compares headers, request counts and exact
 * error texts. The NexusClient alias gives these tests their own suite name on the unchanged
 * CatalogTest fixture, whose context points at the mock. Most tests set a mock answer, make one
 * call and then look at the result and at what was sent. The final test builds its own context to
 * see what happens when no endpoints are replaced.
 */
#include "catalog/nexus_client.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "catalog/nexus_mods.h"
#include "catalog_fixture.h"
#include "support/log_capture.h"

namespace korvel::catalog {
namespace {

using NexusClient = CatalogTest;

TEST_F(NexusClient, EveryRequestCarriesTheTrimmedKeyInItsHeaderOnly)
{
    auto logger = log::get("korvel_lib::net");
    // Debug level brings out the request line. The later check that this line was captured keeps
    // the search for the key from passing on an empty log.
    logger->set_level(spdlog::level::debug);
    test::LogCapture logs;
    auto cards = fetch_nexus_mod_lists(m_context, " \t secret-key-1  ", "skyrim", "");
    // Put back before the first ASSERT, which returns from the test on failure and would leave the
    // level raised.
    logger->set_level(spdlog::level::info);
    ASSERT_TRUE(cards) << cards.error();
    auto sent = m_nexus.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    // With an empty last argument, the first request goes to the trending list.
    EXPECT_EQ(sent.target, "/v1/games/skyrim/mods/trending.json");
    EXPECT_EQ(sent.header("apikey"), "secret-key-1");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "QuorinModManager/2.6 (desktop mod manager)");
    EXPECT_EQ(sent.body, "");
    EXPECT_NE(logs.text().find("http_request: method=GET"), std::string::npos) << logs.text();
    EXPECT_EQ(logs.text().find("secret-key-1"), std::string::npos) << logs.text();

    // The server echoes the key in its body, so an error text that quoted the body would reveal
    // it.
    m_nexus.answer(".*", 500, "secret-key-1");
    auto failed = fetch_nexus_mod_lists(m_context, "secret-key-1", "skyrim", "");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().find("secret-key-1"), std::string::npos);
}

TEST_F(NexusClient, StatusCodesHaveTheirFixedTexts)
{
    struct Row {
        int status;
        char const* text; // empty: read
    };
    // A 204 gets past the status check and fails in the parser, at column 0 because the body is
    // empty. 401 and 403 share a text, 429 has its own, and the others show the code with its
    // reason phrase, or a placeholder for 599.
    for (auto const& row : {Row {200, ""}, Row {204, "解析 Nexus 数据失败: EOF while parsing a value at line 1 column 0"},
             Row {401, "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。"},
             Row {403, "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。"},
             Row {404, "Nexus 返回 HTTP 404 Not Found"}, Row {429, "Nexus API 请求过于频繁（429），请稍候再试。"},
             Row {500, "Nexus 返回 HTTP 500 Internal Server Error"}, Row {599, "Nexus 返回 HTTP 599 <unknown status code>"}}) {
        // Every row but 204 sends a valid body, so the error rows show that the status alone
        // decides.
        m_nexus.answer(R"(/v1/users/validate\.json)", row.status,
            row.status == 204 ? "" : test::NexusMock::fixture("validate.json"));
        // Needed for the count below, which would otherwise include the requests of earlier rows.
        m_nexus.clear_requests();
        auto answer = nexus_validate_key(m_context, "k", rest("/users/validate.json"));
        EXPECT_EQ(answer ? std::string() : answer.error(), row.text) << row.status;
        // One request each: nothing is retried, a 429 is not waited out.
        EXPECT_EQ(m_nexus.requests().size(), 1u) << row.status;
    }
}

TEST_F(NexusClient, ARedirectIsAnsweredNotFollowedSoTheKeyStaysWithTheApiHost)
{
    test::MockHttpServer elsewhere;
    // Answers any GET, so a followed redirect would succeed here and show up in the request count
    // instead of going unnoticed.
    elsewhere.on("GET", ".*", [](auto const&, auto& res) { res.set_content("{}", "application/json"); });
    m_nexus.server().on("GET", R"(/v1/users/validate\.json)",
        [&](auto const&, auto& res) { res.set_redirect(elsewhere.base_url() + "/v1/users/validate.json", 302); });
    auto answer = nexus_validate_key(m_context, "k", rest("/users/validate.json"));
    EXPECT_EQ(answer ? std::string("read") : answer.error(), "Nexus 返回 HTTP 302 Found");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(NexusClient, AServerThatNeverAnswersEndsAtTheTimeOut)
{
    // An empty context gives the default of 30 seconds; the test sets 300 milliseconds further
    // down so that it need not wait that long.
    EXPECT_EQ(nexus_client_options(CatalogContext {}).total_timeout, std::chrono::seconds(30));
    EXPECT_EQ(nexus_client_options(CatalogContext {}).user_agent, "QuorinModManager/2.6 (desktop mod manager)");

    // The held handler outlives this body (the server's threads end with the fixture), so what it
    // waits on is shared with it rather than left on this stack.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    auto hold = std::make_shared<Hold>();
    // The handler copies the shared pointer and so keeps Hold alive by itself. The inner lambda
    // may capture by reference because it is used only during this wait.
    m_nexus.server().on("GET", ".*", [hold](auto const&, auto&) {
        std::unique_lock lock(hold->mutex);
        // The predicate ignores spurious wakeups and returns at once if done was set before the
        // wait began.
        hold->released.wait(lock, [&] { return hold->done; });
    });
    m_context.timeout = std::chrono::milliseconds(300);
    auto answer = nexus_validate_key(m_context, "k", rest("/users/validate.json"));
    {
        // Setting done under the mutex closes the gap between the handler's check and its sleep,
        // where a notification could be lost.
        std::lock_guard lock(hold->mutex);
        hold->done = true;
    }
    // The handler is released before the ASSERT; an early return would leave a server thread
    // waiting while the fixture shuts down.
    hold->released.notify_all();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "请求 Nexus 失败: 连接 Nexus Mods（127.0.0.1）超时，请检查网络或代理设置后重试。");
}

TEST_F(NexusClient, AClientWithoutItsCertificatesCannotBeMade)
{
    // This path is never written, so the failure comes from creating the client and names the
    // file, unlike the connection errors above.
    m_context.endpoints.caFile = m_tree.path("missing.pem").string();
    auto answer = nexus_validate_key(m_context, "k", rest("/users/validate.json"));
    EXPECT_EQ(answer ? std::string() : answer.error(),
        "创建 HTTP 客户端失败: certificate file " + m_tree.path("missing.pem").string() + " is missing");
}

TEST_F(NexusClient, KeyChecksReadTheValidationAnswer)
{
    struct Row {
        char const* what;
        char const* body;
        // valid, userId, userName, isPremium as JSON; or the failure text.
        char const* expected;
    };
    // Absent fields become 0, an empty name and false, and a user id of 0 stays invalid even with
    // a name. Error columns count from 1 and give the last character of the offending token: in
    // the null row, null fills columns 21 to 24, hence 24. The last row is 2^63, one more than a
    // signed 64-bit integer holds.
    for (auto const& row : {
             Row {"the fixture", nullptr, R"({"valid":true,"userId":42,"userName":"Tester","isPremium":true})"},
             Row {"user 0 with a name", R"({"user_id":0,"name":"Ann"})", R"({"valid":false,"userId":0,"userName":"Ann","isPremium":false})"},
             Row {"an empty object", "{}", R"({"valid":false,"userId":0,"userName":"","isPremium":false})"},
             Row {"a null name", R"({"user_id":1,"name":null})", "解析 Nexus 数据失败: invalid type: null, expected a string at line 1 column 24"},
             Row {"user_id twice", R"({"user_id":1,"user_id":2})", "解析 Nexus 数据失败: duplicate field `user_id` at line 1 column 22"},
             Row {"a web page", "<!DOCTYPE html><html><title>Just a moment...</title></html>",
                 "Nexus Mods 返回了网页而不是数据，可能被网络或验证页面拦截。"},
             Row {"a fraction", R"({"user_id":1.5})", "解析 Nexus 数据失败: invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
             Row {"above the signed range", R"({"user_id":9223372036854775808})", "解析 Nexus 数据失败: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
         }) {
        // A null body selects the mock's own validation fixture, the one row expected to be valid.
        m_nexus.answer(R"(/v1/users/validate\.json)", 200, row.body ? row.body : test::NexusMock::fixture("validate.json"));
        auto check = check_nexus_api_key(m_context, "k");
        EXPECT_EQ(check ? json::write_compact(*check) : check.error(), row.expected) << row.what;
    }
}

TEST_F(NexusClient, ABlankKeyArgumentChecksTheStoredKey)
{
    // A key of spaces counts as not given, so the stored key is looked up, and none exists yet.
    auto missing = check_nexus_api_key(m_context, "   ");
    EXPECT_EQ(missing ? std::string() : missing.error(), kMissingNexusKeyText);
    store_key(" \t ");
    // No argument leads to the stored key as well, and a stored key of whitespace is reported as
    // missing.
    auto blank = check_nexus_api_key(m_context, std::nullopt);
    EXPECT_EQ(blank ? std::string() : blank.error(), kMissingNexusKeyText);
    EXPECT_TRUE(m_nexus.requests().empty());

    store_key("  stored-key ");
    auto stored = check_nexus_api_key(m_context, " ");
    ASSERT_TRUE(stored) << stored.error();
    // Index 0 is this call's request, since the two failed checks sent nothing. The stored key is
    // trimmed just like one passed as an argument.
    EXPECT_EQ(m_nexus.requests().at(0).header("apikey"), "stored-key");
    EXPECT_EQ(require_nexus_api_key(m_context), "stored-key");
}

TEST_F(NexusClient, UnreadableSettingsAreTheirOwnFailure)
{
    // Cut-off JSON in the appdata folder that the fixture's settings point to. Reporting it as a
    // missing key would hide that the file itself cannot be read.
    m_tree.write("appdata/desktop-shell.json", "{\"nexusApiKey\": ");
    auto key = require_nexus_api_key(m_context);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error(), kMissingNexusKeyText);
}

TEST(NexusClientOffline, WithoutItsOwnEndpointsATestIsRefusedLocally)
{
    test::TempTree tree;
    test::TestMachine machine {tree.path("home")};
    auto context = catalog_context(machine.machine());
    ASSERT_TRUE(context) << context.error();
    auto answer = check_nexus_api_key(*context, "k");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "请求 Nexus 失败: 无法连接到 Nexus Mods（127.0.0.1），请检查网络或代理设置。");
}

}
}
