#pragma once

// GET requests over libcurl with the body streamed to the caller in blocks,
// so that large downloads never sit whole in memory, and small POST requests
// of the service clients. No compressed transfer
// is asked for: the bytes counted are the bytes the server announced. One client per request:
// its time limits, user agent and trusted certificates are fixed when it is
// made.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct ResponseHead {
    long status = 0;
    std::string final_url; // after redirects
    std::optional<std::uint64_t> content_length;
};

struct HttpFailure {
    enum class Stage {
        Send, // no answer arrived (connection, TLS, time limit before the head)
        RedirectRefused, // a redirect pointed at a non-https address
        Body, // the answer broke off while its body was read
        Caller, // a callback of the caller stopped the request
    };
    Stage stage = Stage::Send;
    std::string message;
};

// "200 OK", "404 Not Found"; the number alone for a status without a standard phrase.
std::string status_text(long status);

struct ParsedUrl {
    std::string scheme; // lower case
    std::string url; // as the parser writes it back
};

// An absolute URL, or the parser's message.
Result<ParsedUrl> parse_absolute_url(std::string_view text);
// One path segment with everything but unreserved characters percent-encoded.
std::string encode_path_segment(std::string_view segment);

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

    // The whole body of a small answer, refused beyond `limit` bytes.
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> get_small(std::string const& url,
        std::size_t limit) const;

    // Sends one POST with exactly these headers (in this order; a "Host"
    // header replaces the one the address gives) and these body bytes, and
    // answers the whole body of the answer, refused beyond `limit` bytes.
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> post_small(std::string const& url,
        std::vector<HttpHeader> const& headers, std::string const& body, std::size_t limit) const;

private:
    struct Post {
        std::vector<HttpHeader> const& headers;
        std::string const& body;
    };
    std::expected<void, HttpFailure> perform(std::string const& url, Post const* post, HeadHandler const& on_head,
        BodyHandler const& on_body) const;
    std::expected<std::pair<ResponseHead, std::string>, HttpFailure> small(std::string const& url, Post const* post,
        std::size_t limit) const;

    explicit HttpClient(HttpClientOptions options)
        : m_options(std::move(options))
    {
    }
    HttpClientOptions m_options;
};

}
