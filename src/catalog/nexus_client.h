#pragma once

// What every request of the online catalogue shares: the HTTP client with
// its user agent and time-out, the user's Nexus Mods API key, and the rule by
// which one request to the Nexus Mods REST interface is sent and its answer
// judged. Everything blocks the calling (worker) thread.
//
// The key travels only in the `apikey` header to the API host: never in an
// address, a log line or an error text, and a redirect is answered rather
// than followed, so that the header never reaches another host. Path pieces
// are percent-encoded, and one that is empty or only dots is refused before
// anything is sent (servers read "%2E%2E" as "..").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "model/catalog_records.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/transport_failure.h"
#include "storage/desktop_settings.h"

namespace korvel::catalog {

inline constexpr char kCatalogUserAgent[] = "QuorinModManager/2.6 (desktop mod manager)";
inline constexpr std::chrono::milliseconds kCatalogRequestTimeout {std::chrono::seconds(30)};
// No answer of these services comes near it; a larger one is not read.
inline constexpr std::size_t kCatalogAnswerLimit = 16 * 1024 * 1024;
inline constexpr char kNexusValidatePath[] = "/users/validate.json";

inline constexpr char kMissingNexusKeyText[]
    = "尚未配置 Nexus Mods API Key，请在「模组库 → N网」中填写（可在 N网个人设置页免费生成）";
inline constexpr char kNexusKeyRefusedText[] = "Nexus API Key 无效、过期或权限不足（HTTP 401/403），请重新填写。";
inline constexpr char kNexusTooManyText[] = "Nexus API 请求过于频繁（429），请稍候再试。";

// Where the catalogue's requests go and how long one may take; the settings
// give the stored key. Tests hand in mock addresses and a short time-out.
struct CatalogContext {
    storage::SettingsPlaces settings;
    net::Endpoints endpoints;
    std::chrono::milliseconds timeout = kCatalogRequestTimeout;
    // A community's whole package list: a stall limit and a generous whole limit
    // instead of `timeout`, and a limit on its decoded size.
    std::chrono::seconds thunderstore_stall_limit {30};
    std::chrono::milliseconds thunderstore_whole_limit {std::chrono::minutes(5)};
    std::size_t thunderstore_answer_limit = 512u * 1024 * 1024;
};

// The machine's settings and the endpoints record as loaded now.
Result<CatalogContext> catalog_context(platform::Machine const& machine);

// The options of every catalogue client: the user agent, the whole-request
// time-out and the endpoints' certificates, nothing else.
net::HttpClientOptions nexus_client_options(CatalogContext const& context);
// A new client, or "创建 HTTP 客户端失败: {}".
Result<net::HttpClient> nexus_http_client(CatalogContext const& context);

// The stored `nexusApiKey` trimmed, or the missing-key text (or the settings' own failure).
Result<std::string> require_nexus_api_key(CatalogContext const& context);

// One path piece, percent-encoded; an empty one or one made only of dots is
// refused with "无效的路径参数：{}".
Result<std::string> nexus_path_segment(std::string_view piece);

// The answer of one REST request whose status was judged apart from the rule's texts.
struct NexusAnswer {
    long status = 0;
    // Read only for 2xx answers.
    std::string body;
    // Why a 2xx body could not be read whole (it broke off, or passed the limit).
    std::optional<std::string> body_error;
};

// Sends one GET with `apikey`, `Accept` and the user agent, reading the body
// only of a 2xx answer. Fails with the client's text or "请求 Nexus 失败: {}".
Result<NexusAnswer> send_nexus_get(CatalogContext const& context, std::string_view api_key, std::string const& url);

// A 2xx body read as T, or "{lead}{reason}" ("解析 Nexus 数据失败: ").
template <typename T>
Result<T> read_nexus_body(NexusAnswer const& answer, std::string_view lead)
{
    if (answer.body_error)
        return fail("{}{}", lead, *answer.body_error);
    if (net::is_web_page_body(answer.body))
        return fail_text(net::web_page_answer_text(net::kNexusService));
    auto read = json::read_text<T>(answer.body);
    if (!read)
        return fail("{}{}", lead, read.error());
    return read;
}

// "Nexus 返回 HTTP {code} {phrase}".
std::string nexus_status_text(long status);

// The rule's judgement of an answer: 2xx is read as T ("解析 Nexus 数据失败: {}"),
// 401/403 and 429 have their texts, anything else its status text.
template <typename T>
Result<T> judge_nexus_answer(NexusAnswer const& answer)
{
    if (answer.status >= 200 && answer.status <= 299)
        return read_nexus_body<T>(answer, "解析 Nexus 数据失败: ");
    if (answer.status == 401 || answer.status == 403)
        return fail_text(kNexusKeyRefusedText);
    if (answer.status == 429)
        return fail_text(kNexusTooManyText);
    return fail_text(nexus_status_text(answer.status));
}

// One REST request by the rule: the REST base plus `path`, read as T.
template <typename T>
Result<T> nexus_rest_get(CatalogContext const& context, std::string_view api_key, std::string const& path)
{
    auto answer = TRY(send_nexus_get(context, api_key, net::nexus_rest_url(context.endpoints) + path));
    return judge_nexus_answer<T>(answer);
}

// The answer of the key validation; members missing read as 0, empty, false.
struct NexusValidateResponse {
    std::int64_t user_id = 0;
    std::string name;
    bool is_premium = false;
};
json::RecordCodec<NexusValidateResponse> const& json_codec(json::Tag<NexusValidateResponse>);

// Asks the service about `api_key` at the full validation address.
Result<NexusValidateResponse> nexus_validate_key(CatalogContext const& context, std::string_view api_key,
    std::string const& url);

// The blocking work of the key check: the given key when it is not blank,
// else the stored one; a key the service refuses is a failure, not `valid` false.
Result<model::NexusKeyCheck> check_nexus_api_key(CatalogContext const& context,
    std::optional<std::string> const& api_key);

}
