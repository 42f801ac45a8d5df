/*
 * Checks an API key by asking the provider for its model list and turns the reply into one line of
 * text. The request streams through two callbacks that fill a status and a size-limited body. The
 * result is then judged in a fixed order: no reply, telling status codes, a broken body, the JSON
 * itself.
 */
#include "ai/ai_connection_test.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "net/display_errors.h"
#include "net/http_client.h"

namespace korvel::ai {

namespace {

// A model list is a few kilobytes; a larger answer is no list.
constexpr std::size_t kModelsBodyLimit = 4 * 1024 * 1024;

}

Result<std::string> ai_connection_test_blocking(AiChatEndpoint const& endpoint, std::string const& api_key)
{
    auto client = ai_endpoint_client(endpoint);
    if (!client)
        return std::unexpected(client.error());

    net::HttpRequest request;
    request.url = endpoint.api_origin + kAiModelsPath;
    request.headers = {{"Authorization", "Bearer " + api_key}};
    // The key is meant for the provider's host alone.
    request.redirects = net::HttpRequest::Redirects::Answer;

    // Stays 0 until a response head arrives, which is how a failed connection is told from an
    // answer that broke off later.
    long status = 0;
    std::string body;
    auto got = client->get(
        request,
        [&](net::ResponseHead const& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [&](std::string_view block) -> Result<void> {
            // Tested before the append, so the body never grows past the limit: with 4,194,300
            // bytes held, a block of 5 is refused whole.
            if (body.size() + block.size() > kModelsBodyLimit)
                return fail_text(std::string(net::kBodyDecodeFailureText));
            body.append(block);
            return {};
        });
    // A failure after the head falls through, so a 401 whose body broke off is still reported as a
    // bad key.
    if (!got && status == 0)
        return fail("连接 DeepSeek 失败: {}", net::describe_failure(net::kDeepSeekService, got.error()));
    if (status == 402)
        return fail("账户余额不足（402）：请先到 {} 充值。", endpoint.console_host);
    if (status == 401)
        return fail("API Key 无效（401）：请确认复制的是完整的 {} 开头的字符串。", kAiApiKeyPrefix);
    // A redirect answer such as 302 ends here too.
    if (status < 200 || status > 299)
        return fail("DeepSeek 返回 HTTP {}", net::reason_text(status));
    // A 2xx answer whose body broke off, stalled or ran too long reads as no JSON.
    if (!got)
        return fail_text(std::string(net::kBodyDecodeFailureText));
    auto read = json::parse(body);
    if (!read)
        return fail_text(std::string(net::kBodyDecodeFailureText));
    auto const& parsed = *read;

    std::string ids;
    if (parsed.is_object()) {
        auto data = parsed.find("data");
        if (data != parsed.end() && data->is_array()) {
            for (auto const& model : *data) {
                // Entries without a string id are skipped:
                // {"data":[{"id":"a"},{"x":1},{"id":"b"}]} gives "a, b". Without a data array the
                // list stays empty.
                if (!model.is_object())
                    continue;
                auto id = model.find("id");
                if (id == model.end() || !id->is_string())
                    continue;
                if (!ids.empty())
                    ids += ", ";
                ids += id->get<std::string>();
            }
        }
    }
    return fmt::format("连接成功，可用模型：{}", ids);
}

}
