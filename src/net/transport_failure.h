#pragma once

// One table of what a failed transfer says to the user: one Chinese sentence
// per kind of failure, naming the service and its host. The HTTP library's own
// English goes to the log only. Every service that reports a transport failure
// words it from here.

#include <string>
#include <string_view>

namespace korvel::net {

enum class TransportFailureKind {
    Connect, // the host refused or did not take the connection
    Resolve, // the host's name did not resolve
    Tls, // the secure connection or the certificate was refused
    Timeout,
    Reset, // the connection broke off
    Proxy, // the proxy refused or could not be reached
    RedirectRefused, // a redirect pointed where requests may not go
    Other,
};

// The kind of a libcurl result code.
TransportFailureKind transport_failure_kind(int curl_code);

// The sentence for one failure: "无法连接到 {service}（{host}），请检查网络或代理设置。".
// `detail` is the library's English, logged under "korvel_lib::net" and never shown.
std::string transport_failure_text(
    std::string_view service, TransportFailureKind kind, std::string_view host, std::string_view detail = {});

struct HttpFailure;

// The sentence for a failed request of the HTTP client (its kind and host).
std::string transport_failure_text(std::string_view service, HttpFailure const& failure);

// Whether the request failed on the way (no answer, a refused redirect, or a
// body that broke off), not in a handler of the caller.
bool is_transport_failure(HttpFailure const& failure);

// The sentence for a transport failure, else the failure's own message (a
// limit or a handler of the caller).
std::string describe_failure(std::string_view service, HttpFailure const& failure);

// A 2xx answer whose body is a web page where data was expected.
std::string web_page_answer_text(std::string_view service);

// Whether a body that should be JSON is a web page (its first character, after
// blanks and a byte-order mark, is "<").
bool is_web_page_body(std::string_view body);

// The host of an address, for the sentences; empty when it names none.
std::string host_of_address(std::string_view url);

// The names the sentences give the services.
inline constexpr std::string_view kNexusService = "Nexus Mods";
inline constexpr std::string_view kThunderstoreService = "Thunderstore";
inline constexpr std::string_view kSteamStoreService = "Steam 商店";
inline constexpr std::string_view kSteamWorkshopService = "Steam 工坊";
inline constexpr std::string_view kDeepSeekService = "DeepSeek";
inline constexpr std::string_view kTranslateService = "腾讯云机器翻译";
inline constexpr std::string_view kUpdateService = "更新服务器";
inline constexpr std::string_view kDownloadService = "下载服务器";

}
