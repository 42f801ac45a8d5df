/*
 * Sorts failed transfers into a few kinds and words each kind as one Chinese sentence for the
 * user. A libcurl result code is mapped to a kind; an HttpFailure already carries one, and its
 * stage decides whether the sentence or the failure's own message is shown. Two helpers look at
 * raw text instead: one spots a web page sent where data was expected, the other cuts the host out
 * of an address. Nothing is kept between calls, but wording a failure can also log a warning.
 */
#include "net/transport_failure.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "base/log.h"
#include "net/http_client.h"

namespace korvel::net {

// No code maps to RedirectRefused, so that kind has to be set by whoever refuses the redirect.
TransportFailureKind transport_failure_kind(int curl_code)
{
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_CONNECT:
        return TransportFailureKind::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportFailureKind::Resolve;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return TransportFailureKind::Tls;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailureKind::Timeout;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransportFailureKind::Reset;
    // An unresolved proxy name counts as Proxy, not Resolve, so the sentence points to the proxy
    // settings.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return TransportFailureKind::Proxy;
    default:
        return TransportFailureKind::Other;
    }
}

std::string transport_failure_text(
    std::string_view service, TransportFailureKind kind, std::string_view host, std::string_view detail)
{
    // The detail goes to the log only; with an empty one nothing is logged.
    if (!detail.empty())
        log::get("korvel_lib::net")
            ->warn("transport_failure: service={}, host={}, error={}", service, log::outside(host), log::outside(detail));
    switch (kind) {
    case TransportFailureKind::Connect:
        return fmt::format("无法连接到 {}（{}），请检查网络或代理设置。", service, host);
    case TransportFailureKind::Resolve:
        return fmt::format("找不到 {} 的服务器（{}），请检查网络连接或 DNS 设置。", service, host);
    case TransportFailureKind::Tls:
        return fmt::format("与 {}（{}）的安全连接被拒绝（证书或 TLS 握手失败），请检查系统时间、代理或网络是否被拦截。",
            service, host);
    case TransportFailureKind::Timeout:
        return fmt::format("连接 {}（{}）超时，请检查网络或代理设置后重试。", service, host);
    case TransportFailureKind::Reset:
        return fmt::format("与 {}（{}）的连接被中断，请稍后重试。", service, host);
    case TransportFailureKind::Proxy:
        return fmt::format("代理服务器拒绝了到 {}（{}）的连接，请检查代理设置。", service, host);
    case TransportFailureKind::RedirectRefused:
        return fmt::format("{}（{}）把请求重定向到了不允许的地址，已拒绝跟随。", service, host);
    case TransportFailureKind::Other:
        break;
    }
    return fmt::format("与 {}（{}）通信失败，请稍后重试。", service, host);
}

std::string transport_failure_text(std::string_view service, HttpFailure const& failure)
{
    return transport_failure_text(service, failure.kind, failure.host, failure.message);
}

bool is_transport_failure(HttpFailure const& failure)
{
    switch (failure.stage) {
    case HttpFailure::Stage::Send:
    case HttpFailure::Stage::RedirectRefused:
        return true;
    // The kind tells the two cases of this stage apart: a body cut off with Reset is a transport
    // failure, one that ended with Other is not.
    case HttpFailure::Stage::Body:
        return failure.kind != TransportFailureKind::Other;
    case HttpFailure::Stage::Caller:
        break;
    }
    return false;
}

// A transport failure with a message is logged on each call, so asking twice logs it twice.
std::string describe_failure(std::string_view service, HttpFailure const& failure)
{
    return is_transport_failure(failure) ? transport_failure_text(service, failure) : failure.message;
}

std::string web_page_answer_text(std::string_view service)
{
    return fmt::format("{} 返回了网页而不是数据，可能被网络或验证页面拦截。", service);
}

bool is_web_page_body(std::string_view body)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    // A body of blanks only has no first character and is no web page; "\n <html>" is one.
    auto const first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '<';
}

std::string host_of_address(std::string_view url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 host keeps its brackets and must be cut before the port step, which would turn
    // "[::1]" into "[:". Without a "]", npos + 1 wraps to 0 and the host is empty.
    if (authority.starts_with('['))
        return std::string(authority.substr(0, authority.find(']') + 1));
    return std::string(authority.substr(0, authority.rfind(':')));
}

}
