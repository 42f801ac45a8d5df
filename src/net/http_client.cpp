/*
 * Sends HTTP requests through libcurl and sorts their failures by the stage they happened in. The
 * public request methods wrap their arguments in a Call, and perform runs it on a fresh easy
 * handle, passing the answer's head once and then its body in blocks to the caller's handlers.
 * small and bounded sit on top of perform and collect the body in memory up to a limit. A handler
 * that returns an error stops the transfer, and its text comes back as a failure of stage Caller.
 * The address and query helpers can be used without a client.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/escapes.h"
#include "net/public_address.h"

namespace korvel::net {

namespace {

// libcurl's global setup must not be run by several threads at once, so call_once guards it.
// HttpClient::create and parse_absolute_url both come through here before they touch the library.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free libcurl's objects on every return path, of which perform and
// parse_absolute_url have several.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The state of one perform call, reached from write_body through libcurl's user pointer. The
// handle and both handlers are borrowed, so they must outlive the transfer.
struct Transfer {
    CURL* easy = nullptr;
    HttpClient::HeadHandler const* on_head = nullptr;
    HttpClient::BodyHandler const* on_body = nullptr;
    // Set once the head handler has been called, even if it refused. perform also reads it to tell
    // a Body failure from a Send failure.
    bool head_delivered = false;
    // write_body can tell libcurl only that it stopped, not why, so the handler's own text waits
    // here for perform.
    std::optional<std::string> caller_error;

    ResponseHead head() const
    {
        ResponseHead head;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            head.final_url = url;
        // libcurl reports -1 when the length is unknown; `content_length` then stays empty, which
        // differs from a declared length of 0.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        // Request -1: the headers of the last answer, after every redirect.
        for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h));)
            head.headers.push_back(HttpHeader {h->name, h->value});
        return head;
    }

    bool deliver_head()
    {
        // Marked before the handler runs, so a refusal cannot lead to a second call.
        head_delivered = true;
        if (auto ok = (*on_head)(head()); !ok) {
            caller_error = ok.error();
            return false;
        }
        return true;
    }
};

// libcurl's write callback. Returning a number other than the bytes received makes libcurl abort
// the transfer, so 0 is the way to pass on a handler's refusal.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // The head is delivered with the first body data, when the headers are complete and followed
    // redirects are behind.
    if (!transfer.head_delivered && !transfer.deliver_head())
        return 0;
    std::string_view all(data, bytes);
    // A larger delivery is cut up so that the handler never gets more than kBodyBlockSize at once:
    // two and a half blocks arrive as two full ones and a half. An empty block is never passed on.
    while (!all.empty()) {
        auto block = all.substr(0, kBodyBlockSize);
        if (auto ok = (*transfer.on_body)(block); !ok) {
            transfer.caller_error = ok.error();
            return 0;
        }
        all.remove_prefix(block.size());
    }
    return bytes;
}

// Gives an empty view for a code not in the list; status_text and reason_text each decide what to
// show then.
std::string_view reason_phrase(long status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 418:
        return "I'm a teapot";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return {};
    }
}

}

std::string status_text(long status)
{
    // 404 gives "404 Not Found"; a code without a phrase, such as 599, gives just "599".
    auto phrase = reason_phrase(status);
    return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

std::string reason_text(long status)
{
    // Unlike status_text, this fills the gap for an unlisted code: 599 gives "599 <unknown status
    // code>".
    auto phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const
{
    // Header names are compared without regard to case. If a header is repeated, the first one
    // wins; the others can be found only in `headers`.
    for (auto const& h : headers)
        if (ascii_iequals(h.name, name))
            return h.value;
    return std::nullopt;
}

Result<ParsedUrl> parse_absolute_url(std::string_view text)
{
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return fail_text("out of memory");
    // libcurl needs text that ends in a zero byte, which a string_view does not promise.
    std::string owned(text);
    // The flag lets schemes libcurl cannot transfer parse as well, so callers must check the
    // scheme themselves. No flag for guessing a scheme is given, so text without one is refused.
    if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return fail_text(curl_url_strerror(rc));
    ParsedUrl parsed;
    char* part = nullptr;
    // curl_url_get allocates each part, and curl_free must release it after the copy. A missing
    // scheme or host leaves its field empty, while a missing whole address further down is an
    // error.
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
        parsed.scheme = part;
        curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        parsed.host = part;
        curl_free(part);
    }
    part = nullptr;
    if (auto rc = curl_url_get(handle.get(), CURLUPART_URL, &part, 0); rc != CURLUE_OK || !part)
        return fail_text(curl_url_strerror(rc));
    parsed.url = part;
    curl_free(part);
    // Lower case lets callers compare the scheme directly with "http" and "https".
    parsed.scheme = ascii_lower(parsed.scheme);
    return parsed;
}

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text, bool encode_dots)
{
    std::string out;
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. With
    // `encode_dots` the dots are escaped too.
    for (unsigned char c : text) {
        if (unreserved(c) && !(encode_dots && c == '.'))
            out += static_cast<char>(c);
        else
            append_percent_escape(out, c);
    }
    return out;
}

// Appends a body block while the body stays within `limit` bytes. The body
// grows so that the old and the new buffer together never pass the limit
// (doubling from half the limit would hold one and a half).
template <typename Text>
Result<void> append_within(std::string& body, std::string_view block, std::size_t limit, Text const& over_limit_text)
{
    // The size is checked before anything is appended, so a refused block leaves the body as it
    // was. A body of exactly `limit` bytes is accepted.
    auto const needed = body.size() + block.size();
    if (needed > limit)
        return fail_text(over_limit_text());
    // With a limit of 1000, needing 100 bytes with room for 80 reserves 160. Needing 300 is over a
    // quarter of the limit and reserves the full 1000, after which the body never has to move
    // again.
    if (needed > body.capacity())
        body.reserve(needed > limit / 4 ? limit : std::max(needed, body.capacity() * 2));
    body.append(block);
    return {};
}

// The address as a log line may show it: no query, which can carry a link's one-time key.
std::string loggable_url(std::string_view url)
{
    // Without "?" or "#" the search gives npos, and substr then keeps the whole address.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

}

std::string encode_path_segment(std::string_view segment)
{
    // A segment such as ".." would read as a step up the path, so a name made only of dots gets
    // them escaped; "v1.2" keeps its dot. A "/" is escaped in either case, so the text stays one
    // segment.
    bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
    return percent_encode(segment, only_dots);
}

std::string encode_query_component(std::string_view text)
{
    return percent_encode(text, false);
}

std::string query_string(std::vector<QueryParam> const& params)
{
    // Order and duplicates are kept, and names are encoded as well as values: a=1 and b="x y" give
    // "a=1&b=x%20y".
    std::string out;
    for (auto const& param : params) {
        if (!out.empty())
            out += '&';
        out += encode_query_component(param.name);
        out += '=';
        out += encode_query_component(param.value);
    }
    return out;
}

std::string with_query(std::string url, std::vector<QueryParam> const& params)
{
    // Without parameters the address stays as it is, with no stray "?".
    if (params.empty())
        return url;
    // An address that already has a query is extended: "/list?page=2" with sort=new gives
    // "/list?page=2&sort=new".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += query_string(params);
    return url;
}

Result<HttpClient> HttpClient::create(HttpClientOptions options)
{
    global_init();
    // Only tests that libcurl can create a handle and is freed on return; perform creates its own
    // for each call.
    std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
    if (!probe)
        return fail_text("the HTTP library could not start a request");
    // A wrong certificate path is reported here by name instead of surfacing later as a failed
    // request. The error code overload keeps the file check from throwing.
    if (options.ca_file) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*options.ca_file, ec))
            return fail("certificate file {} is missing", options.ca_file->string());
    }
    return HttpClient(std::move(options));
}

std::expected<void, HttpFailure> HttpClient::get(std::string const& url, HeadHandler const& on_head,
    BodyHandler const& on_body) const
{
    HttpRequest request;
    request.url = url;
    return get(request, on_head, on_body);
}

std::expected<void, HttpFailure> HttpClient::get(HttpRequest const& request, HeadHandler const& on_head,
    BodyHandler const& on_body) const
{
    return perform(Call {Method::Get, request, nullptr}, on_head, on_body);
}

std::expected<ResponseHead, HttpFailure> HttpClient::head(HttpRequest const& request) const
{
    // Filled by the head handler while perform runs. The body handler accepts and drops whatever
    // comes, since only the head is wanted.
    ResponseHead head;
    auto done = perform(
        Call {Method::Head, request, nullptr},
        [&](ResponseHead const& h) -> Result<void> {
            head = h;
            return {};
        },
        [](std::string_view) -> Result<void> { return {}; });
    if (!done)
        return std::unexpected(done.error());
    return head;
}

std::expected<void, HttpFailure> HttpClient::post(HttpRequest const& request, std::string const& body,
    HeadHandler const& on_head, BodyHandler const& on_body) const
{
    // The Call holds a pointer to the body, not a copy. That works because perform does not return
    // before the transfer is over.
    return perform(Call {Method::Post, request, &body}, on_head, on_body);
}

std::expected<void, HttpFailure> HttpClient::perform(Call const& call, HeadHandler const& on_head,
    BodyHandler const& on_body) const
{
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return std::unexpected(HttpFailure {HttpFailure::Stage::Send, "the HTTP library could not start a request"});
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    // Starts out empty, so the failure path below can tell whether libcurl wrote a detailed
    // message.
    char error_text[CURL_ERROR_SIZE] = {};
    auto* e = easy.get();
    auto const& url = call.request.url;
    bool const post = call.method == Method::Post;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    if (post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, call.body->data());
        // libcurl does not copy the data, and the explicit size lets a body that contains zero
        // bytes go out whole.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    } else if (call.method == Method::Head) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    std::vector<std::string> lines;
    // Only the header names are logged; the values stay out of the log.
    std::string header_names;
    for (auto const& header : call.request.headers) {
        lines.push_back(header.name + ": " + header.value);
        header_names += (header_names.empty() ? "" : ",") + header.name;
    }
    // Without this, larger bodies wait for a "100 Continue" that some servers never send.
    if (post)
        lines.emplace_back("Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (auto const& line : lines) {
        // Appending returns the head of the list, which is the old head once the list has an
        // entry. Ownership is therefore released before reset; otherwise reset would free the list
        // still in use. On failure the old list is still owned and gets freed.
        auto* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown)
            return std::unexpected(HttpFailure {HttpFailure::Stage::Send, "out of memory"});
        (void)header_list.release();
        header_list.reset(grown);
    }
    // libcurl keeps only the pointer, so `header_list` must stay alive until the transfer has
    // ended.
    if (header_list)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
    std::string range;
    if (call.request.range) {
        auto const& r = *call.request.range;
        // Both ends are inclusive: first 0 and last 499 ask for "0-499", the first 500 bytes.
        // Without a last byte, "500-" asks for everything from there on.
        range = r.last ? fmt::format("{}-{}", r.first, *r.last) : fmt::format("{}-", r.first);
        curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    }
    // Indexed by the value of Method, so the order here must match that enum.
    static char const* const kMethodNames[] = {"GET", "HEAD", "POST"};
    auto const* method_name = kMethodNames[static_cast<int>(call.method)];
    auto logger = log::get("korvel_lib::net");
    logger->debug("http_request: method={}, url={}, headers={}", method_name, log::outside(loggable_url(url)),
        header_names);
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A signed request is meant for its one host: it is never sent on elsewhere.
    bool const follow = !post && call.request.redirects == HttpRequest::Redirects::Follow;
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, m_options.https_redirects_only ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    // The total time covers the whole transfer, body included, so a large download needs a
    // generous value; 0 means no limit to libcurl.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.total_timeout.count()));
    // Gives up when the speed stays below one byte per second for the given number of seconds,
    // which catches a dead connection without limiting a slow one.
    if (m_options.stall_limit) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.stall_limit->count()));
    }
    // libcurl also unpacks the answer, so the handlers and their size limits see the unpacked
    // bytes, while a declared Content-Length counts the packed ones.
    if (call.request.accept_gzip)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Only a preferred size to libcurl, which is why write_body still cuts the data itself.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyBlockSize));
    if (!m_options.user_agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    std::string ca;
    // Replaces libcurl's default certificate bundle for this request instead of adding to it.
    if (m_options.ca_file) {
        ca = m_options.ca_file->string();
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    }
    // The exception list is set together with the proxy, so it takes the place of one from the
    // environment.
    if (m_options.proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, m_options.proxy->c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, m_options.no_proxy.c_str());
    }
    if (m_options.public_addresses_only)
        refuse_private_addresses(e);
    // A failure here ends the call before anything is sent. `pins` stays in scope until the
    // transfer is over.
    auto pins = pin_resolution(e, m_options.resolve);
    if (!pins)
        return std::unexpected(HttpFailure {HttpFailure::Stage::Send, pins.error()});
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    // Blocks until the transfer ends; the handlers run inside this call, on the same thread.
    auto code = curl_easy_perform(e);
    // An answer such as 404 also counts as CURLE_OK, since libcurl is not told to fail on error
    // statuses. Callers have to look at the status in the head.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        logger->debug("http_answer: method={}, url={}, status={}", method_name, log::outside(loggable_url(url)), status);
    } else {
        logger->debug("http_failed: method={}, url={}, code={}", method_name, log::outside(loggable_url(url)),
            static_cast<int>(code));
    }
    // Checked before the code: a handler's refusal also makes libcurl report a write error, which
    // would hide the handler's own text.
    if (transfer.caller_error)
        return std::unexpected(HttpFailure {HttpFailure::Stage::Caller, *transfer.caller_error});
    if (code != CURLE_OK) {
        std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        // The first address is the caller's own; a protocol refused later came from a redirect.
        long redirects = 0;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
        char* next = nullptr;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
        auto host = host_of_address(url);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && (redirects > 0 || next))
            return std::unexpected(HttpFailure {
                HttpFailure::Stage::RedirectRefused, message, TransportFailureKind::RedirectRefused, host});
        // The head goes out with the first body data, so a connection lost after the headers but
        // before any body still counts as Send.
        auto stage = transfer.head_delivered ? HttpFailure::Stage::Body : HttpFailure::Stage::Send;
        auto kind = transport_failure_kind(code);
        // With a proxy set, the connection that failed is the one to the proxy.
        if (kind == TransportFailureKind::Connect && m_options.proxy)
            kind = TransportFailureKind::Proxy;
        return std::unexpected(HttpFailure {stage, message, kind, host});
    }
    // An answer without a body, such as a 204 or one to a HEAD request, never reaches write_body.
    // Its head is delivered here, so a successful call has run the head handler exactly once.
    if (!transfer.head_delivered && !transfer.deliver_head())
        return std::unexpected(HttpFailure {HttpFailure::Stage::Caller, *transfer.caller_error});
    return {};
}

std::expected<std::pair<ResponseHead, std::string>, HttpFailure> HttpClient::get_small(std::string const& url,
    std::size_t limit) const
{
    HttpRequest request;
    request.url = url;
    return get_small(request, limit);
}

std::expected<std::pair<ResponseHead, std::string>, HttpFailure> HttpClient::get_small(HttpRequest const& request,
    std::size_t limit) const
{
    // The status is not judged: a 404 comes back as a normal result with its body.
    return small(Call {Method::Get, request, nullptr}, limit);
}

std::expected<std::pair<ResponseHead, std::string>, HttpFailure> HttpClient::post_small(std::string const& url,
    std::vector<HttpHeader> const& headers, std::string const& body, std::size_t limit) const
{
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    return small(Call {Method::Post, request, &body}, limit);
}

std::expected<std::pair<ResponseHead, std::string>, HttpFailure> HttpClient::small(Call const& call,
    std::size_t limit) const
{
    // Both are filled by the handlers during perform. If it fails they are discarded, so the
    // caller never gets part of a body; too large an answer is a failure of stage Caller.
    ResponseHead head;
    std::string body;
    auto done = perform(
        call, [&](ResponseHead const& h) -> Result<void> {
            head = h;
            return {}; },
        [&](std::string_view block) { return append_within(body, block, limit, [limit] {
                                          return fmt::format("the answer is larger than {} bytes", limit);
                                      }); });
    if (!done)
        return std::unexpected(done.error());
    return std::pair {std::move(head), std::move(body)};
}

BoundedAnswer HttpClient::get_bounded(HttpRequest const& request, BodyLimit const& limit) const
{
    return bounded(Call {Method::Get, request, nullptr}, limit);
}

BoundedAnswer HttpClient::post_bounded(HttpRequest const& request, std::string const& body,
    BodyLimit const& limit) const
{
    return bounded(Call {Method::Post, request, &body}, limit);
}

BoundedAnswer HttpClient::bounded(Call const& call, BodyLimit const& limit) const
{
    // Returned in every case, so the caller must look at `status_refused` and `failure` before
    // using the body. After a failure the body may hold the blocks that came before it.
    BoundedAnswer answer;
    auto done = perform(
        call,
        [&](ResponseHead const& head) -> Result<void> {
            answer.head = head;
            // Only 200 to 299 pass; 304 and 404 are both refused.
            if (head.status < 200 || head.status > 299) {
                // The status alone decides; the body is not read.
                answer.status_refused = true;
                return fail_text("not read");
            }
            // With a limit of 1000, a declared length of 1001 ends the call before any of the body
            // is kept. An answer that declares no length, or unpacks to more than it declared, is
            // still caught by append_within.
            if (limit.refuse_declared_excess && head.content_length && *head.content_length > limit.limit)
                return fail_text(limit.over_limit_text);
            return {};
        },
        [&](std::string_view block) {
            return append_within(answer.body, block, limit.limit, [&] { return limit.over_limit_text; });
        });
    // A refused status also makes perform fail, with the placeholder text from the head handler.
    // That failure is dropped, because `status_refused` and the head already tell the caller what
    // happened.
    if (!done && !answer.status_refused)
        answer.failure = std::move(done.error());
    return answer;
}

}
