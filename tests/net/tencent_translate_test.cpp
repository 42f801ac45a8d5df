/*
 * Tests the signed text translation call, from the signature's parts up to whole requests against
 * a mock service. The signing tests compare text with a stored vector and with fixed times,
 * without a network. The fixture's tests call tencent_text_translate, which trims the text, signs
 * the request, sends it and reads the reply, while TencentMock checks the signature and records
 * what arrived. Failures come in two kinds: Reply when the service answered without a usable
 * translation, and Transport when no answer came.
 */
#include "net/tencent_translate.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/digest.h"
#include "base/text/unicode.h"
#include "support/log_capture.h"
#include "support/tencent_mock.h"

namespace korvel::net {
namespace {

// The fixture gives the mock and the client the same pair, so a request signed with kKey passes
// the mock's check.
constexpr char kId[] = "AKIDmockid0123456789";
constexpr char kKey[] = "mock-secret-key-9f8e7d";

nlohmann::json vector_file()
{
    // The path comes from the build, so the test does not depend on the working directory. If the
    // file cannot be read, the text is empty and parse throws, which fails the test.
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/tests/data/net/tc3_text_translate.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

class TencentTranslate : public ::testing::Test {
protected:
    // Points a service at the mock, with its CA file, and freezes the clock, so that the timestamp
    // sent can be checked as a fixed value.
    TextTranslateService service(std::int64_t now = 1700000000) const
    {
        TextTranslateService s;
        s.base_url = m_mock.base_url();
        s.ca_file = m_mock.ca_file();
        s.now_secs = [now] { return now; };
        return s;
    }

    test::TencentMock m_mock {kId, kKey};
    TranslationCredentials m_credentials {kId, kKey};
};

TEST(TencentSigning, MatchesTheFixedVector)
{
    auto v = vector_file();
    TranslationCredentials credentials {v["secretId"], v["secretKey"]};
    auto body = text_translate_body(trim_text(v["text"].get<std::string>()), v["source"].get<std::string>());
    EXPECT_EQ(body, v["body"].get<std::string>());
    // The stages are compared one by one because each feeds the next: body, canonical request,
    // string to sign, authorization. The first mismatch shows at which stage the signing changed.
    auto signed_request = sign_text_translate(credentials, v["host"].get<std::string>(), body, v["timestamp"]);
    EXPECT_EQ(signed_request.canonical_request, v["canonicalRequest"].get<std::string>());
    EXPECT_EQ(signed_request.string_to_sign, v["stringToSign"].get<std::string>());
    EXPECT_EQ(signed_request.authorization, v["authorization"].get<std::string>());
    std::vector<std::string> names;
    for (auto const& header : signed_request.headers)
        names.push_back(header.name);
    EXPECT_EQ(names, (std::vector<std::string> {"Authorization", "Content-Type", "Host", "X-TC-Action", "X-TC-Version", "X-TC-Region", "X-TC-Timestamp"}));
}

TEST(TencentSigning, SecondsDatesAndHexText)
{
    TranslationCredentials credentials {kId, kKey};
    auto body = text_translate_body("hello", "auto");
    auto at = [&](std::int64_t secs) { return sign_text_translate(credentials, "h", body, secs).authorization; };
    EXPECT_NE(at(1700000000), at(1700000001));
    EXPECT_EQ(at(1700000000), at(1700000000));
    // 23:59:59 UTC: the scope names that UTC day, whatever the local zone says.
    EXPECT_NE(at(1551139199).find("/2019-02-25/tmt/tc3_request"), std::string::npos);
    EXPECT_NE(at(1551139200).find("/2019-02-26/tmt/tc3_request"), std::string::npos);
    // A time before 1970 is held at the first day instead of giving an earlier date.
    EXPECT_EQ(utc_date_of(-5), "1970-01-01");
    // The length is given because the literal alone would end at its zero byte.
    EXPECT_EQ(crypto::hex_encode_lower(std::string("\x00\xff", 2)), "00ff");
    EXPECT_EQ(crypto::hex_encode_lower("\x0f\xa0"), "0fa0");
    EXPECT_EQ(crypto::hex_encode_lower(""), "");
    // The Host header sent is this same text, so a port named in the address is kept, while the
    // host is lowercased and path and query are dropped.
    EXPECT_EQ(url_authority("https://TMT.example.com:8443/x?y"), "tmt.example.com:8443");
    EXPECT_EQ(url_authority("https://tmt.tencentcloudapi.com"), "tmt.tencentcloudapi.com");
}

TEST(TencentSigning, ConfiguredOrPublicHost)
{
    EXPECT_EQ(text_translate_service(Endpoints {}).base_url, "https://tmt.tencentcloudapi.com");
    Endpoints endpoints;
    endpoints.textTranslation = "https://127.0.0.1:9";
    endpoints.caFile = "/tmp/ca.pem";
    // The configured address replaces the public one and the CA file is carried along; the limit
    // is 30 seconds without being set here.
    auto service = text_translate_service(endpoints);
    EXPECT_EQ(service.base_url, "https://127.0.0.1:9");
    EXPECT_EQ(service.ca_file, std::filesystem::path("/tmp/ca.pem"));
    EXPECT_EQ(service.limit, std::chrono::seconds(30));
}

TEST_F(TencentTranslate, SendsOneSignedRequestWithTheTrimmedText)
{
    test::LogCapture logs;
    // The text is surrounded by blanks, a tab and an ideographic space (U+3000). The translation
    // expected below is "译:" and the trimmed text, so it also shows what reached the mock.
    auto translated = tencent_text_translate(service(), m_credentials, " \t Better Jumping\u3000", "en");
    ASSERT_TRUE(translated) << translated.error().message;
    EXPECT_EQ(*translated, "译:Better Jumping");
    auto requests = m_mock.server().requests();
    ASSERT_EQ(requests.size(), 1U);
    auto const& request = requests[0];
    // Compared as exact text, since the signature covers the body byte for byte.
    EXPECT_EQ(request.body, R"({"ProjectId":0,"Source":"en","SourceText":"Better Jumping","Target":"zh"})");
    EXPECT_EQ(request.header("Host"), url_authority(m_mock.base_url()));
    EXPECT_EQ(request.header("X-TC-Timestamp"), "1700000000");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("User-Agent"), "");
    // The secret id travels in the clear; the key only as the signature it made.
    EXPECT_NE(request.header("Authorization").find(kId), std::string::npos);
    for (auto const& [name, value] : request.headers)
        EXPECT_EQ(value.find(kKey), std::string::npos) << name;
    EXPECT_EQ(request.body.find(kKey), std::string::npos);
    EXPECT_EQ(request.target, "/");
    EXPECT_TRUE(logs.lines().empty()) << logs.text();
}

TEST_F(TencentTranslate, AWrongKeyIsRefusedByTheSignatureCheck)
{
    // The id is the one the mock knows and just the key differs, so the refusal must come from
    // comparing signatures.
    TranslationCredentials wrong {kId, "another-key"};
    auto translated = tencent_text_translate(service(), wrong, "hello", "auto");
    ASSERT_FALSE(translated);
    EXPECT_EQ(translated.error().kind, TranslateFailure::Kind::Reply);
    EXPECT_EQ(translated.error().message, test::TencentMock::kSignatureMismatch);
    EXPECT_EQ(translated.error().message.find("another-key"), std::string::npos);
    EXPECT_TRUE(m_mock.asked().empty());
}

TEST_F(TencentTranslate, RepliesAsTheServiceWritesThem)
{
    struct Case {
        char const* name;
        test::TencentMock::Reply reply;
        bool ok;
        std::string expected;
    };
    // An Error.Message that is a string wins even over a TargetText. One of another type is passed
    // over and, if TargetText is no string either, the result is kMissingTargetText. The HTTP
    // status does not decide: a 500 with a target still counts as translated.
    Case const cases[] = {
        {"target", test::TencentMock::target("你好"), true, "你好"},
        {"target kept untrimmed", test::TencentMock::target(" 你好 "), true, " 你好 "},
        {"empty target", test::TencentMock::target(""), true, ""},
        {"error status with a target", test::TencentMock::target("你好", 500), true, "你好"},
        {"error message", test::TencentMock::error("余额不足"), false, "余额不足"},
        {"error and target together",
            {200, R"({"Response":{"Error":{"Message":"配额超限"},"TargetText":"你好"}})"}, false, "配额超限"},
        {"numeric message, no target", {200, R"({"Response":{"Error":{"Message":7}}})"}, false, kMissingTargetText},
        {"object message, numeric target", {200, R"({"Response":{"Error":{"Message":{}},"TargetText":3}})"}, false,
            kMissingTargetText},
        {"no response", {200, R"({"Other":1})"}, false, kMissingTargetText},
    };
    for (auto const& c : cases) {
        m_mock.reply([&](auto const&) { return c.reply; });
        auto translated = tencent_text_translate(service(), m_credentials, "hello", "auto");
        EXPECT_EQ(translated.has_value(), c.ok) << c.name;
        EXPECT_EQ(translated ? *translated : translated.error().message, c.expected) << c.name;
    }
    m_mock.reply([](auto const&) { return test::TencentMock::Reply {200, "<html>busy</html>"}; });
    auto not_json = tencent_text_translate(service(), m_credentials, "hello", "auto");
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind, TranslateFailure::Kind::Reply);
    // The wording for a reply that is not JSON is left open; it just has to say something.
    EXPECT_FALSE(not_json.error().message.empty());
}

TEST_F(TencentTranslate, WhiteSpaceOnlySendsNothing)
{
    // All three trim down to nothing, which is a success with an empty translation and needs no
    // request.
    for (auto text : {"", "   ", "\u3000\t\n"}) {
        auto translated = tencent_text_translate(service(), m_credentials, text, "auto");
        ASSERT_TRUE(translated);
        EXPECT_EQ(*translated, "");
    }
    EXPECT_EQ(m_mock.request_count(), 0U);
}

TEST_F(TencentTranslate, AStalledServiceEndsAtTheLimit)
{
    m_mock.stall();
    auto s = service();
    s.limit = std::chrono::milliseconds(300);
    auto translated = tencent_text_translate(s, m_credentials, "hello", "auto");
    // Released before the first ASSERT: a failed one returns at once and would leave the mock
    // stalled while the fixture is torn down.
    m_mock.release();
    ASSERT_FALSE(translated);
    EXPECT_EQ(translated.error().kind, TranslateFailure::Kind::Transport);
    EXPECT_EQ(translated.error().message, "连接 腾讯云机器翻译（127.0.0.1）超时，请检查网络或代理设置后重试。");
}

TEST(TencentTranslateOffline, ARefusedConnectionIsATransportFailure)
{
    std::string closed;
    {
        // The server is started just to obtain a port and is destroyed at the end of the block, so
        // a connection there is refused.
        test::MockHttpServer gone;
        closed = gone.base_url();
    }
    TextTranslateService s;
    s.base_url = closed;
    auto translated = tencent_text_translate(s, {kId, kKey}, "hello", "auto");
    ASSERT_FALSE(translated);
    EXPECT_EQ(translated.error().kind, TranslateFailure::Kind::Transport);
    // A refusal has its own wording, apart from the timeout's; both name the host without its
    // port.
    EXPECT_EQ(translated.error().message, "无法连接到 腾讯云机器翻译（127.0.0.1），请检查网络或代理设置。");
}

}
}
