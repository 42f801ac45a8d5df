/*
 * Builds the HTTP client for Nexus Mods REST requests, sends one keyed GET and sorts what comes
 * back. A caller makes a CatalogContext first, because the addresses, the time-out and the places
 * of the settings are taken from it. check_nexus_api_key shows the whole path: it picks a key,
 * sends it with send_nexus_get, and judge_nexus_answer turns status and body into a value or a
 * text for the user. Each request makes a client of its own, and nothing but the static codec
 * outlives a call.
 */
#include "catalog/nexus_client.h"

#include "base/text/unicode.h"

namespace korvel::catalog {

Result<CatalogContext> catalog_context(platform::Machine const& machine)
{
    CatalogContext context;
    context.settings = storage::settings_places(machine);
    context.endpoints = TRY(net::load_endpoints(machine));
    return context;
}

net::HttpClientOptions nexus_client_options(CatalogContext const& context)
{
    net::HttpClientOptions options;
    options.user_agent = kCatalogUserAgent;
    // One bound for the whole request, connecting included.
    options.total_timeout = context.timeout;
    options.connect_timeout = context.timeout;
    if (context.endpoints.caFile)
        options.ca_file = *context.endpoints.caFile;
    return options;
}

Result<net::HttpClient> nexus_http_client(CatalogContext const& context)
{
    auto client = net::HttpClient::create(nexus_client_options(context));
    if (!client)
        return fail("创建 HTTP 客户端失败: {}", client.error());
    return client;
}

Result<std::string> require_nexus_api_key(CatalogContext const& context)
{
    auto settings = TRY(storage::load_desktop_shell_settings(context.settings));
    if (settings.nexusApiKey) {
        // A stored key of blanks only trims to nothing and counts as missing.
        auto key = trim_text(*settings.nexusApiKey);
        if (!key.empty())
            return key;
    }
    return fail_text(kMissingNexusKeyText);
}

Result<std::string> nexus_path_segment(std::string_view piece)
{
    // An empty piece has no character other than a dot either, so this one test refuses "", "."
    // and ".." while "1.2" passes.
    if (piece.find_first_not_of('.') == std::string_view::npos)
        return fail("无效的路径参数：{}", piece);
    return net::encode_path_segment(piece);
}

Result<NexusAnswer> send_nexus_get(CatalogContext const& context, std::string_view api_key, std::string const& url)
{
    auto client = TRY(nexus_http_client(context));
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"apikey", trim_text(api_key)}, {"Accept", "application/json"}};
    request.redirects = net::HttpRequest::Redirects::Answer;
    auto sent = client.get_bounded(
        request, {kCatalogAnswerLimit, fmt::format("the answer is larger than {} bytes", kCatalogAnswerLimit)});
    NexusAnswer answer;
    answer.status = sent.head.status;
    // A refused status leaves the body empty and is no failure here: a 404 goes back to the
    // caller, who judges it by its status.
    if (sent.status_refused)
        return answer;
    if (sent.failure) {
        auto const& failure = *sent.failure;
        // Without a status the caller has nothing to judge, so this fails outright. With one, such
        // as a 200 whose body passed the limit, the reason goes into body_error and
        // read_nexus_body reports it.
        if (net::is_transport_failure(failure) || answer.status == 0)
            return fail("请求 Nexus 失败: {}", net::transport_failure_text(net::kNexusService, failure));
        answer.body_error = failure.message;
        return answer;
    }
    answer.body = std::move(sent.body);
    return answer;
}

std::string nexus_status_text(long status)
{
    return "Nexus 返回 HTTP " + net::reason_text(status);
}

json::RecordCodec<NexusValidateResponse> const& json_codec(json::Tag<NexusValidateResponse>)
{
    static json::RecordCodec<NexusValidateResponse> const codec {"NexusValidateResponse",
        {
            json::field("user_id", &NexusValidateResponse::user_id),
            json::field("name", &NexusValidateResponse::name),
            json::field("is_premium", &NexusValidateResponse::is_premium),
        }};
    return codec;
}

Result<NexusValidateResponse> nexus_validate_key(CatalogContext const& context, std::string_view api_key,
    std::string const& url)
{
    auto answer = TRY(send_nexus_get(context, api_key, url));
    return judge_nexus_answer<NexusValidateResponse>(answer);
}

Result<model::NexusKeyCheck> check_nexus_api_key(CatalogContext const& context,
    std::optional<std::string> const& api_key)
{
    // A given key of blanks trims to empty and so falls back to the stored one, just as no key
    // does.
    std::string key = api_key ? trim_text(*api_key) : std::string();
    if (key.empty())
        key = TRY(require_nexus_api_key(context));
    auto response = TRY(nexus_validate_key(context, key, net::nexus_rest_url(context.endpoints) + kNexusValidatePath));
    // user_id reads as 0 when the answer lacks it, so a 2xx answer without a user gives false in
    // the first member.
    return model::NexusKeyCheck {response.user_id > 0, response.user_id, response.name, response.is_premium};
}

}
