#include "net/tencent_translate.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto/digest.h"
#include "base/json/json.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace korvel::net {

namespace {

constexpr char kService[] = "tmt";
constexpr char kAction[] = "TextTranslate";
constexpr char kVersion[] = "2018-03-21";
constexpr char kRegion[] = "ap-beijing";
constexpr char kAlgorithm[] = "TC3-HMAC-SHA256";
constexpr char kTerminator[] = "tc3_request";
constexpr char kSignedHeaders[] = "content-type;host;x-tc-action";
constexpr char kContentType[] = "application/json; charset=utf-8";
constexpr char kTarget[] = "zh";
// The service's replies are a few kilobytes; anything far beyond is no reply of its.
constexpr std::size_t kReplyLimit = 4 * 1024 * 1024;

std::string mac_text(std::string_view key, std::string_view message)
{
    auto mac = crypto::hmac_sha256(key, message);
    return std::string(reinterpret_cast<char const*>(mac.data()), mac.size());
}

std::int64_t system_unix_secs()
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : secs.count();
}

}

TextTranslateService text_translate_service(Endpoints const& endpoints)
{
    TextTranslateService service;
    service.base_url = text_translation_url(endpoints);
    if (endpoints.caFile)
        service.ca_file = *endpoints.caFile;
    return service;
}

std::string text_translate_body(std::string_view text, std::string_view source)
{
    nlohmann::ordered_json body;
    body["ProjectId"] = 0;
    body["Source"] = std::string(source);
    body["SourceText"] = std::string(text);
    body["Target"] = kTarget;
    // A text with broken UTF-8 goes out with U+FFFD in their place rather than not at all.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string utc_date_of(std::int64_t unix_secs)
{
    using namespace std::chrono;
    std::chrono::year_month_day day {floor<days>(sys_seconds {seconds {unix_secs < 0 ? 0 : unix_secs}})};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
        static_cast<unsigned>(day.day()));
}

std::string url_authority(std::string_view url)
{
    auto scheme_end = url.find("://");
    auto rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return ascii_lower(rest);
}

SignedTextTranslate sign_text_translate(TranslationCredentials const& credentials, std::string_view host,
    std::string_view body, std::int64_t timestamp)
{
    SignedTextTranslate signed_request;
    auto date = utc_date_of(timestamp);
    auto canonical_headers = fmt::format("content-type:{}\nhost:{}\nx-tc-action:{}\n", kContentType, host,
        ascii_lower(kAction));
    signed_request.canonical_request = fmt::format("POST\n/\n\n{}\n{}\n{}", canonical_headers, kSignedHeaders,
        crypto::sha256_hex(body));
    auto scope = fmt::format("{}/{}/{}", date, kService, kTerminator);
    signed_request.string_to_sign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, timestamp, scope,
        crypto::sha256_hex(signed_request.canonical_request));
    auto key = mac_text("TC3" + credentials.secret_key, date);
    key = mac_text(key, kService);
    key = mac_text(key, kTerminator);
    auto signature = crypto::hex_encode_lower(mac_text(key, signed_request.string_to_sign));
    signed_request.authorization = fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
        credentials.secret_id, scope, kSignedHeaders, signature);
    signed_request.headers = {
        {"Authorization", signed_request.authorization},
        {"Content-Type", kContentType},
        {"Host", std::string(host)},
        {"X-TC-Action", kAction},
        {"X-TC-Version", kVersion},
        {"X-TC-Region", kRegion},
        {"X-TC-Timestamp", fmt::format("{}", timestamp)},
    };
    return signed_request;
}

Result<std::string> read_text_translate_reply(std::string_view body)
{
    auto reply = TRY(json::parse(body, json::ByteOrderMarks::Skip));
    auto const* response = reply.is_object() && reply.contains("Response") ? &reply["Response"] : nullptr;
    if (response && response->is_object()) {
        if (response->contains("Error")) {
            auto const& error = (*response)["Error"];
            if (error.is_object() && error.contains("Message") && error["Message"].is_string())
                return fail_text(error["Message"].get<std::string>());
        }
        if (response->contains("TargetText") && (*response)["TargetText"].is_string())
            return (*response)["TargetText"].get<std::string>();
    }
    return fail_text(kMissingTargetText);
}

std::expected<std::string, TranslateFailure> tencent_text_translate(TextTranslateService const& service,
    TranslationCredentials const& credentials, std::string_view text, std::string_view source)
{
    auto trimmed = trim_text(text);
    if (trimmed.empty())
        return std::string();
    auto body = text_translate_body(trimmed, source);
    auto timestamp = service.now_secs ? service.now_secs() : system_unix_secs();
    auto host = url_authority(service.base_url);
    auto request = sign_text_translate(credentials, host, body, timestamp < 0 ? 0 : timestamp);

    HttpClientOptions options;
    options.connect_timeout = service.limit;
    options.total_timeout = service.limit;
    options.ca_file = service.ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client)
        return std::unexpected(TranslateFailure {TranslateFailure::Kind::Transport, client.error()});
    auto url = service.base_url;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    auto answer = client->post_small(url + "/", request.headers, body, kReplyLimit);
    if (!answer) {
        auto kind = answer.error().stage == HttpFailure::Stage::Caller ? TranslateFailure::Kind::Reply
                                                                       : TranslateFailure::Kind::Transport;
        return std::unexpected(TranslateFailure {kind, describe_failure(kTranslateService, answer.error())});
    }
    if (is_web_page_body(answer->second))
        return std::unexpected(TranslateFailure {TranslateFailure::Kind::Reply, web_page_answer_text(kTranslateService)});
    auto translated = read_text_translate_reply(answer->second);
    if (!translated)
        return std::unexpected(TranslateFailure {TranslateFailure::Kind::Reply, translated.error()});
    return *translated;
}

}
