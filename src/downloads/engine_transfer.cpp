/*
 * Runs a single HTTP request on the calling thread, stepping a libcurl easy handle through a multi
 * handle so that the loop can look at cancel, stop and pause between steps. libcurl hands header
 * lines and body blocks to on_header and on_body, which share one Exchange living on
 * run_transfer's stack. Exchange builds the head of the final answer and passes it to the head
 * handler before the block handler sees data. To end a transfer early a callback refuses its bytes
 * and leaves the reason in Exchange, so run_transfer reads that record before it trusts libcurl's
 * result code. A separate check judges a proxy address with libcurl's own URL parser.
 */
#include "downloads/engine_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include <algorithm>

namespace korvel::downloads {

namespace {

using Clock = std::chrono::steady_clock;

// Called first by both entry points, because libcurl's global setup must be done before other
// calls and must not run in two threads at once.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// unique_ptr calls a deleter only for a non-null pointer, so a failed init needs no special case
// on the way out.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Line ends are cut only at the back, so the bare "\r\n" that closes a head becomes empty, which
// header_line takes as the end of the head.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Accepts plain digits only: empty text, a sign or a unit gives none. The cap of 19 digits makes
// an overflow check needless, since 9999999999999999999 is still below 2^64; a 20-digit number is
// refused even when it would fit.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Other 3xx statuses, such as 304, count as final answers even if they carry a Location.
bool is_followed_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks see of one request.
struct Exchange {
    CURL* easy = nullptr;
    TransferRequest::Method method = TransferRequest::Method::Get;
    HeadHandler const* on_head = nullptr;
    BlockHandler const* on_block = nullptr;

    long status = 0;
    // Belongs to the latest status line. It stays set when a redirect fails before the next
    // answer, which run_transfer uses to recognise a refused redirect.
    bool has_location = false;
    AnswerHead head;
    // Set just before the head handler runs. It decides which of the two time limits applies and
    // whether a failure counts as Send or Body.
    bool head_done = false;
    bool ended_after_head = false;
    // The handler's own error text; libcurl itself would report no more than a failed write.
    std::optional<std::string> caller_error;
    Clock::time_point last_data;

    // The end of one answer's head: an interim or followed answer gives way to the next.
    bool finish_head()
    {
        // A 100, or a 302 with a Location, returns without setting head_done, so the answer limit
        // keeps running. A 302 without a Location has nowhere to lead and is handed to the caller
        // as the final answer.
        if (status / 100 == 1 || (is_followed_redirect(status) && has_location))
            return true;
        head.status = status;
        char* url = nullptr;
        // The string belongs to the easy handle, so it is copied into the head.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            head.final_url = url;
        head_done = true;
        if (auto ok = (*on_head)(head); !ok) {
            caller_error = ok.error();
            return false;
        }
        // Refusing the last header line makes libcurl stop with a write error; the flag lets
        // run_transfer tell this wanted end from a real failure.
        if (method == TransferRequest::Method::GetHeadOnly) {
            ended_after_head = true;
            return false;
        }
        return true;
    }

    // Takes one header line as libcurl delivers it and returns false to end the transfer.
    bool header_line(std::string_view line)
    {
        last_data = Clock::now();
        line = trimmed(line);
        if (line.starts_with("HTTP/")) {
            auto const space = line.find(' ');
            // "HTTP/1.1 206 Partial Content" has its first space at 8, so the three characters
            // from 9 give 206. A status that cannot be read becomes 0.
            status = space == std::string_view::npos
                ? 0
                : static_cast<long>(decimal(line.substr(space + 1, 3)).value_or(0));
            has_location = false;
            // Drops what an earlier answer left behind, so that a redirect's Content-Length cannot
            // pass for the file's.
            head = AnswerHead {};
            return true;
        }
        if (line.empty())
            return finish_head();
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            return true;
        // Header names ignore case, and HTTP/2 sends them in lower case.
        auto const name = ascii_lower(trimmed(line.substr(0, colon)));
        std::string value(trimmed(line.substr(colon + 1)));
        if (name == "content-length")
            head.content_length = decimal(value);
        else if (name == "accept-ranges")
            head.accept_ranges = value;
        else if (name == "content-range")
            head.content_range = value;
        else if (name == "etag")
            head.etag = value;
        else if (name == "last-modified")
            head.last_modified = value;
        else if (name == "location")
            has_location = true;
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t const bytes = size * count;
    // Returning fewer bytes than were given tells libcurl to abort the transfer.
    return exchange.header_line(std::string_view(data, bytes)) ? bytes : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t const bytes = size * count;
    exchange.last_data = Clock::now();
    // If no blank line has closed the head yet, it is closed here, so the head handler gets its
    // say before the block is handed on.
    if (!exchange.head_done && !exchange.finish_head())
        return CURL_WRITEFUNC_ERROR;
    if (auto ok = (*exchange.on_block)(std::string_view(data, bytes)); !ok) {
        exchange.caller_error = ok.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// The buffer starts zeroed, so an empty first byte means libcurl wrote no detail and the general
// text for the code is used.
std::string message_of(CURLcode code, char const* error_text)
{
    std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

long millis(std::chrono::milliseconds value)
{
    return static_cast<long>(value.count());
}

}

std::string TransferFailure::text() const
{
    if (stage == Stage::Caller)
        return message;
    return net::transport_failure_text(net::kDownloadService, kind, host, message);
}

Result<void> check_proxy_address(std::string const& proxy)
{
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return fail_text("out of memory");
    // The flag lets the parser accept schemes libcurl does not know, which leaves the decision to
    // the list below and lets the message name the scheme.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return fail_text(curl_url_strerror(rc));
    char* part = nullptr;
    std::string scheme;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
        scheme = ascii_lower(part);
        curl_free(part);
    }
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes))
        return fail("unsupported proxy scheme \"{}\"", scheme);
    // Reset because the earlier string is already freed; if this lookup fails, curl_free then gets
    // a null pointer, which it ignores.
    part = nullptr;
    bool const has_host = curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part && *part;
    curl_free(part);
    if (!has_host)
        return fail_text("the proxy address names no host");
    return {};
}

// Blocks until the request ends. Both handlers run on this thread, inside curl_multi_perform.
// Cancelled and Stopped come back as ordinary ends, not as failures.
std::expected<TransferEnd, TransferFailure> run_transfer(EngineClient const& client, TransferRequest const& request,
    TransferGate const& gate, HeadHandler const& on_head, BlockHandler const& on_block)
{
    global_init();
    auto const host = net::host_of_address(request.url);
    // Each failure names the host of the requested address, even when the trouble came after a
    // redirect to another host.
    auto failure = [&host](TransferFailure::Stage stage, std::string message,
                       net::TransportFailureKind kind = net::TransportFailureKind::Other) {
        return std::unexpected(TransferFailure {stage, std::move(message), kind, host});
    };
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return failure(TransferFailure::Stage::Send, "the HTTP library could not start a request");
    Exchange exchange;
    exchange.easy = easy.get();
    exchange.method = request.method;
    exchange.on_head = &on_head;
    exchange.on_block = &on_block;
    char error_text[CURL_ERROR_SIZE] = {};
    auto* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // GetHeadOnly goes out as an ordinary GET; Exchange ends it once the head is in.
    if (request.method == TransferRequest::Method::Head)
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // libcurl adds "bytes=" itself, so the range is text such as "0-499".
    if (request.range)
        curl_easy_setopt(e, CURLOPT_RANGE, request.range->c_str());
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string if_range_line;
    // If-Range has a meaning only beside a Range header, so it is dropped without one. libcurl
    // does not copy the list, which is why it is held until the function returns.
    if (request.range && request.if_range) {
        if_range_line = "If-Range: " + *request.if_range;
        headers.reset(curl_slist_append(nullptr, if_range_line.c_str()));
        if (!headers)
            return failure(TransferFailure::Stage::Send, "out of memory");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    }
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // The engine's own clocks hold the limits, so that paused time is left out.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlockSize));
    curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
    // An empty proxy turns off the proxy variables libcurl would read itself.
    curl_easy_setopt(e, CURLOPT_PROXY, client.proxy ? client.proxy->c_str() : "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, client.no_proxy.c_str());
    std::string ca;
    if (client.ca_file) {
        ca = client.ca_file->string();
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        return failure(TransferFailure::Stage::Send, "the HTTP library could not start a request");
    // Declared last and so destroyed first on each return below: the easy handle leaves the multi
    // handle before the header list and the two handles are freed.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach {multi.get(), e};

    auto started = Clock::now();
    exchange.last_data = started;
    std::optional<CURLcode> result;
    while (!result) {
        if (gate.control->cancelled)
            return TransferEnd::Cancelled;
        if (gate.stop && *gate.stop)
            return TransferEnd::Stopped;
        // While held, curl_multi_perform is not called, so nothing is read from the socket
        // although the connection stays open.
        if (gate.control->paused) {
            if (gate.on_hold)
                gate.on_hold();
            auto const held_from = Clock::now();
            while (gate.control->paused && !gate.control->cancelled && !(gate.stop && *gate.stop))
                std::this_thread::sleep_for(gate.pause_poll);
            auto const held = Clock::now() - held_from;
            // Both clocks move forward by the held time. With a 30 s answer limit, a request begun
            // at 0 s and held from 10 s to 70 s has its start moved to 60 s, so at 75 s only 15 s
            // have counted.
            started += held;
            exchange.last_data += held;
            // Back to the top, so that a cancel or stop that ended the hold is answered before
            // another read.
            continue;
        }
        int running = 0;
        if (auto rc = curl_multi_perform(multi.get(), &running); rc != CURLM_OK)
            return failure(TransferFailure::Stage::Send, curl_multi_strerror(rc));
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
        // Leaves before the limits are looked at, so a transfer that has just finished cannot be
        // reported as timed out.
        if (result)
            break;
        auto const now = Clock::now();
        // The start is not reset by redirects: connecting and the whole redirect chain share one
        // answer limit.
        if (!exchange.head_done && now - started > client.answer_limit)
            return failure(TransferFailure::Stage::Send,
                fmt::format("no answer within {} ms", client.answer_limit.count()), net::TransportFailureKind::Timeout);
        if (exchange.head_done && now - exchange.last_data > client.read_limit)
            return failure(TransferFailure::Stage::Body, fmt::format("no data for {} ms", client.read_limit.count()),
                net::TransportFailureKind::Timeout);
        // Woken by the socket or after a short wait, to look at the control record.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long>(100, millis(client.read_limit))),
            nullptr);
    }
    // Looked at before the result code, because a handler's refusal and a wanted end after the
    // head both reach libcurl as write errors.
    if (exchange.caller_error)
        return failure(TransferFailure::Stage::Caller, *exchange.caller_error);
    if (exchange.ended_after_head)
        return TransferEnd::Completed;
    if (*result == CURLE_OK)
        return TransferEnd::Completed;
    auto message = message_of(*result, error_text);
    auto kind = net::transport_failure_kind(*result);
    // With a proxy set, the connection that failed is the one to the proxy.
    if (kind == net::TransportFailureKind::Connect && client.proxy)
        kind = net::TransportFailureKind::Proxy;
    // A Location seen last means the scheme refused was the redirect's target, not the requested
    // address.
    if (*result == CURLE_UNSUPPORTED_PROTOCOL && exchange.has_location)
        kind = net::TransportFailureKind::RedirectRefused;
    // The body ended before its Content-Length was reached; this gets its own stage so the caller
    // can tell it from other broken bodies.
    if (*result == CURLE_PARTIAL_FILE)
        return failure(TransferFailure::Stage::Short, message, kind);
    return failure(exchange.head_done ? TransferFailure::Stage::Body : TransferFailure::Stage::Send, message, kind);
}

}
