// The connection test against a stand-in for the provider's model list.

#include <gtest/gtest.h>

#include "ai/ai_connection_test.h"
#include "support/deepseek_mock.h"

namespace korvel::ai {
namespace {

constexpr char kConnectionKey[] = "sk-connection-test-key";

// gtest builds a fresh fixture for each test, so replies queued by one test do not reach another.
// m_mock is declared before m_endpoint and must stay a member: the constructor body copies its
// address and CA file into the endpoint, and the tests then change single endpoint fields to
// provoke a failure.
class AiConnectionTest : public ::testing::Test {
protected:
    AiConnectionTest()
    {
        m_endpoint.api_origin = m_mock.base_url();
        m_endpoint.console_host = "console.example";
        m_endpoint.ca_file = m_mock.ca_file();
        m_endpoint.timeout = kAiConnectionTestTimeout;
    }

    test::DeepseekMock m_mock {kConnectionKey};
    AiChatEndpoint m_endpoint;
};

// Folds success and failure into one string, so the case table needs a single text column. Whether
// the answer succeeded has to be checked separately.
std::string connection_answer_text(Result<std::string> const& answer)
{
    return answer ? *answer : answer.error();
}

TEST_F(AiConnectionTest, AsksTheModelListWithTheKeyAndNamesTheIdsItHolds)
{
    // Five entries, of which two carry an id that is text. The object without an id, the numeric
    // id 7 and the bare string must be skipped without failing the whole answer, so the message
    // names the flash and pro ids in list order.
    nlohmann::json list = {{"object", "list"},
        {"data", nlohmann::json::array({{{"id", "deepseek-flash"}}, {{"object", "model"}}, {{"id", 7}}, "text", {{"id", "deepseek-pro"}}})}};
    m_mock.queue_models(test::DeepseekMock::answer(200, list.dump()));
    auto answer = ai_connection_test_blocking(m_endpoint, kConnectionKey);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "连接成功，可用模型：deepseek-flash, deepseek-pro");

    auto requests = m_mock.models_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/models");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kConnectionKey);
    // The test of the connection must get by with the model list alone and send no chat request.
    EXPECT_TRUE(m_mock.chat_requests().empty());
}

TEST_F(AiConnectionTest, AnswersEveryOutcomeWithItsText)
{
    struct Case {
        char const* what;
        std::string key;
        test::DeepseekMock::Reply reply;
        bool ok;
        std::string text;
    };
    // The first four replies are valid JSON without a usable list, and they still count as success
    // with nothing after the colon. A 401 and a 402 get their own advice, other error codes fall
    // back to the number with its phrase, and a 200 whose body does not parse is a failure.
    std::vector<Case> const cases = {
        {"empty data", kConnectionKey, test::DeepseekMock::answer(200, R"({"object":"list","data":[]})"), true, "连接成功，可用模型："},
        {"no data", kConnectionKey, test::DeepseekMock::answer(200, R"({"object":"list"})"), true, "连接成功，可用模型："},
        {"data not a list", kConnectionKey, test::DeepseekMock::answer(200, R"({"data":{"id":"x"}})"), true, "连接成功，可用模型："},
        {"a list, not an object", kConnectionKey, test::DeepseekMock::answer(200, R"([{"id":"x"}])"), true, "连接成功，可用模型："},
        {"500", kConnectionKey, test::DeepseekMock::answer(500, test::DeepseekMock::error_body("boom")), false,
            "DeepSeek 返回 HTTP 500 Internal Server Error"},
        {"402", kConnectionKey, test::DeepseekMock::answer(402, test::DeepseekMock::error_body("Insufficient Balance")), false,
            "账户余额不足（402）：请先到 console.example 充值。"},
        // The mock answers a key it does not know with the service's 401.
        {"401", "sk-wrong", test::DeepseekMock::answer(200, "{}"), false,
            "API Key 无效（401）：请确认复制的是完整的 sk- 开头的字符串。"},
        {"403 after the two named codes", kConnectionKey, test::DeepseekMock::answer(403, "{}"), false, "DeepSeek 返回 HTTP 403 Forbidden"},
        {"429", kConnectionKey, test::DeepseekMock::answer(429, "{}"), false, "DeepSeek 返回 HTTP 429 Too Many Requests"},
        {"a code without a phrase", kConnectionKey, test::DeepseekMock::answer(599, "{}"), false,
            "DeepSeek 返回 HTTP 599 <unknown status code>"},
        {"a body that is no JSON", kConnectionKey, test::DeepseekMock::answer(200, "<html>gateway</html>", "text/html"), false,
            "error decoding response body"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrong-key case queues nothing, because its 401 does not come from the queue. Its
        // reply field is just a filler, and queueing it could leave a reply behind for the 403
        // case that follows.
        if (c.key == kConnectionKey)
            m_mock.queue_models(c.reply);
        auto answer = ai_connection_test_blocking(m_endpoint, c.key);
        EXPECT_EQ(answer.has_value(), c.ok);
        EXPECT_EQ(connection_answer_text(answer), c.text);
    }
}

TEST_F(AiConnectionTest, AServerThatDoesNotAnswerInTimeIsAFailedConnection)
{
    auto stalled = test::DeepseekMock::answer(200, R"({"data":[]})");
    stalled.stall = true;
    m_mock.queue_models(stalled);
    // Replaces the fixture's timeout before the call, so the stalled reply runs into the limit
    // after 300 ms.
    m_endpoint.timeout = std::chrono::milliseconds(300);
    auto answer = ai_connection_test_blocking(m_endpoint, kConnectionKey);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "连接 DeepSeek 失败: 连接 DeepSeek（127.0.0.1）超时，请检查网络或代理设置后重试。");
    // The error text is shown to people, so it must not contain the key that was sent.
    EXPECT_EQ(answer.error().find(kConnectionKey), std::string::npos);
    m_mock.release();
}

TEST_F(AiConnectionTest, NoServerIsAFailedConnection)
{
    // Points away from the running mock to a loopback port where no server is expected. The
    // refused connection has to give a different text from the timeout above.
    m_endpoint.api_origin = "https://127.0.0.1:1";
    auto answer = ai_connection_test_blocking(m_endpoint, kConnectionKey);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "连接 DeepSeek 失败: 无法连接到 DeepSeek（127.0.0.1），请检查网络或代理设置。");
}

}
}
