#pragma once

// HTTP over libcurl, one client per request: its time limits, user agent and
// trusted certificates are fixed when it is made. GET, HEAD and POST with the
// caller's request headers and an optional byte range; answers are streamed to
// the caller in blocks, so that large downloads never sit whole in memory, or
// collected whole below a size limit. A compressed transfer is asked for only
// by a request that says so; otherwise the bytes counted are the bytes the
// server announced. Only http and https are
// spoken, also after redirects. Unless the caller names a proxy, libcurl
// takes the environment's, as any program of the user's would.
//
// Every request is logged at debug level under "korvel_lib::net" with its
// address up to the query and the names of its headers, never their values,
// so no key or Authorization header reaches a log.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/transport_failure.h"

namespace korvel::net {

inline constexpr std::size_t kBodyBlockSize = 65536;

struct HttpClientOptions {
    // Milliseconds, so a test can shorten a limit without waiting whole seconds.
    std::chrono::milliseconds connect_timeout {std::chrono::seconds(15)};
    std::chrono::milliseconds total_timeout {std::chrono::seconds(30)};
    std::string user_agent;
    // Trusted certificates instead of the system's (a private service or a test server).
    std::optional<std::filesystem::path> ca_file;
    // Redirects may lead to https addresses only; one to anything else ends
    // the request before it is followed.
    bool https_redirects_only = false;
    // A proxy for every scheme, with the hosts that bypass it; none leaves
    // the choice to libcurl.
    std::optional<std::string> proxy;
    std::string no_proxy;
    // A request whose answer brings no byte for this long fails as timed out
    // (whole seconds, as libcurl counts them); none: only the limits above.
    std::optional<std::chrono::seconds> stall_limit;
    // For an address a web page named: every connection, the first and each
    // redirect's, must go to a public address (net/public_address.h), and
    // goes direct.
    bool public_addresses_only = false;
    // "host:port:address" entries that stand in for name resolution.
    std::vector<std::string> resolve;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct ResponseHead {
    long status = 0;
    std::string final_url; // after redirects
    std::optional<std::uint64_t> content_length;
    // The headers of the final answer, in the order they came.
    std::vector<HttpHeader> headers;

    // The first value of a header (names compare without case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// Bytes first..last of a resource, both included; without `last`, to its end.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};

struct HttpRequest {
    std::string url;
    // Sent in this order; a "Host" header replaces the one the address gives.
    std::vector<HttpHeader> headers;
    std::optional<ByteRange> range;
    // libcurl sends the caller's headers on to wherever a redirect points, so
    // a request that carries a key for its one host answers the redirect
    // itself instead (a POST never follows one).
    enum class Redirects { Follow,
        Answer };
    Redirects redirects = Redirects::Follow;
    // Asks for a gzip-compressed answer, which libcurl decodes: the body
    // handlers see, and the limits count, the decoded bytes.
    bool accept_gzip = false;
};

struct QueryParam {
    std::string name;
    std::string value;
};

struct HttpFailure {
    enum class Stage {
        Send, // no answer arrived (connection, TLS, time limit before the head)
        RedirectRefused, // a redirect pointed at a non-https address
        Body, // the answer broke off while its body was read
        Caller, // a callback of the caller stopped the request
    };
    HttpFailure() = default;
    HttpFailure(Stage stage, std::string message, TransportFailureKind kind = TransportFailureKind::Other,
        std::string host = {})
        : stage(stage)
        , message(std::move(message))
        , kind(kind)
        , host(std::move(host))
    {
    }

    Stage stage = Stage::Send;
    std::string message; // the library's English, for the log
    // What broke, and the host it broke with, for the user's sentence.
    TransportFailureKind kind = TransportFailureKind::Other;
    std::string host;
};

// "200 OK", "404 Not Found"; the number alone for a status without a standard phrase.
std::string status_text(long status);
// "404 Not Found", and "599 <unknown status code>" for a status without a
// standard phrase. The phrase is always ours, never the server's.
std::string reason_text(long status);

struct ParsedUrl {
    std::string scheme; // lower case
    std::string host; // as written, without a port; empty when the address has none
    std::string url; // as the parser writes it back
};

// An absolute URL, or the parser's message.
Result<ParsedUrl> parse_absolute_url(std::string_view text);
// One path segment with everything but unreserved characters percent-encoded;
// a segment made only of dots has them encoded too ("%2E%2E"), so that it is
// never read as "." or "..". Servers may still decode such a segment, so a
// caller that takes path pieces from outside refuses them first.
std::string encode_path_segment(std::string_view segment);
// One query name or value: everything but unreserved characters percent-encoded.
std::string encode_query_component(std::string_view text);
// "a=1&b=x%20y": the members in order, each name and value encoded.
std::string query_string(std::vector<QueryParam> const& params);
// The address with the members appended ("?" or "&" as it needs); unchanged without members.
std::string with_query(std::string url, std::vector<QueryParam> const& params);

// The limit of a bounded GET or POST: past `limit` body bytes the request
// stops with `over_limit_text` as its failure's message. With
// `refuse_declared_excess`, a Content-Length past the limit stops it at the
// head, before any body is read.
struct BodyLimit {
    std::size_t limit = 0;
    std::string over_limit_text;
    bool refuse_declared_excess = false;
};

// What a bounded request saw. `head.status` is 0 when no answer arrived. A
// status outside 2xx ends the request after the head: `status_refused`, the
// body unread and no failure. Otherwise `body` holds what arrived, and
// `failure` says why it broke off, if it did.
struct BoundedAnswer {
    ResponseHead head;
    bool status_refused = false;
    std::string body;
    std::optional<HttpFailure> failure;
};

class HttpClient {
public:
    using HeadHandler = std::function<Result<void>(ResponseHead const&)>;
    using BodyHandler = std::function<Result<void>(std::string_view block)>;

    // Fails with the library's message when the client cannot be set up.
    static Result<HttpClient> create(HttpClientOptions options);

    // Sends one GET. `on_head` is called once, after the last redirect and
    // before any body block (also for an empty body); `on_body` receives the
    // body in blocks of at most kBodyBlockSize bytes. A handler's error stops
    // the request and comes back as a Caller failure.
    std::expected<void, HttpFailure> get(std::string const& url, HeadHandler const& on_head,
        BodyHandler const& on_body) const;

    // The same with request headers and a range.
    std::expected<void, HttpFailure> get(HttpRequest const& request, HeadHandler const& on_head,
        BodyHandler const& on_body) const;

    // The whole body of a small answer, refused beyond `limit` bytes.
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> get_small(std::string const& url,
        std::size_t limit) const;
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> get_small(HttpRequest const& request,
        std::size_t limit) const;

    // One GET (or POST of these body bytes) whose answer is read only for a
    // status in 2xx and only up to the limit.
    BoundedAnswer get_bounded(HttpRequest const& request, BodyLimit const& limit) const;
    BoundedAnswer post_bounded(HttpRequest const& request, std::string const& body, BodyLimit const& limit) const;

    // Sends one HEAD and answers the head of the final answer.
    std::expected<ResponseHead, HttpFailure> head(HttpRequest const& request) const;

    // Sends one POST with these body bytes and streams the answer as get()
    // does (a chat service's answer that arrives in pieces). Redirects are not
    // followed: a request meant for one host is never sent on elsewhere.
    std::expected<void, HttpFailure> post(HttpRequest const& request, std::string const& body,
        HeadHandler const& on_head, BodyHandler const& on_body) const;

    // Sends one POST with exactly these headers (in this order; a "Host"
    // header replaces the one the address gives) and these body bytes, and
    // answers the whole body of the answer, refused beyond `limit` bytes.
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> post_small(std::string const& url,
        std::vector<HttpHeader> const& headers, std::string const& body, std::size_t limit) const;

private:
    enum class Method { Get,
        Head,
        Post };
    struct Call {
        Method method = Method::Get;
        HttpRequest const& request;
        std::string const* body = nullptr;
    };
    std::expected<void, HttpFailure> perform(Call const& call, HeadHandler const& on_head,
        BodyHandler const& on_body) const;
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> small(Call const& call, std::size_t limit) const;
    BoundedAnswer bounded(Call const& call, BodyLimit const& limit) const;

    explicit HttpClient(HttpClientOptions options)
        : m_options(std::move(options))
    {
    }
    HttpClientOptions m_options;
};

}
