#pragma once

// The one client of Tencent Cloud Machine Translation (action TextTranslate):
// one request signed by the TC3-HMAC-SHA256 scheme, sent, and its reply read.
// No retries, no caching, no logging: the callers decide all of that. The
// secret key enters only the signing key chain; it is in no header, no body
// and no error text. The secret id travels in the Authorization header, as
// the scheme requires.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.h"
#include "net/http_client.h"

namespace korvel::net {

struct TranslationCredentials {
    std::string secret_id;
    std::string secret_key;
};

struct TextTranslateService {
    // scheme://host[:port]; the host with its port is what is signed and sent as Host.
    std::string base_url = kDefaultTextTranslationUrl;
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds limit {std::chrono::seconds(30)};
    // Whole Unix seconds at the moment of signing; the system clock when empty.
    std::function<std::int64_t()> now_secs;
};

// The service as the endpoints configuration names it, with the 30-second limit.
TextTranslateService text_translate_service(Endpoints const& endpoints);

// The request body: compact JSON, keys ProjectId, Source, SourceText, Target.
std::string text_translate_body(std::string_view text, std::string_view source);

// "YYYY-MM-DD" of the UTC day that holds the Unix second.
std::string utc_date_of(std::int64_t unix_secs);

struct SignedTextTranslate {
    std::string canonical_request;
    std::string string_to_sign;
    std::string authorization;
    // In the order they are sent.
    std::vector<HttpHeader> headers;
};

// Signs exactly `body` for `host` (with its port when it has one) at `timestamp`.
SignedTextTranslate sign_text_translate(TranslationCredentials const& credentials, std::string_view host,
    std::string_view body, std::int64_t timestamp);

// "host[:port]" of an absolute address, lower-cased.
std::string url_authority(std::string_view url);

struct TranslateFailure {
    enum class Kind {
        // No answer: connection, TLS, time limit. A caller may stop asking for a while.
        Transport,
        // The service answered, with an error or without a translation.
        Reply,
    };
    Kind kind = Kind::Reply;
    std::string message;
};

inline constexpr char kMissingTargetText[] = "腾讯翻译返回缺少 TargetText";

// The translation that a reply body carries, or the service's error message,
// the decoder's message, or kMissingTargetText.
Result<std::string> read_text_translate_reply(std::string_view body);

// The text trimmed and translated into Simplified Chinese from `source`
// ("auto" or "en"). A text of white space only answers "" without a request.
std::expected<std::string, TranslateFailure> tencent_text_translate(TextTranslateService const& service,
    TranslationCredentials const& credentials, std::string_view text, std::string_view source);

}
