/*
 * Splits an absolute address into scheme, host, path segments and query, refusing text that a
 * browser and libcurl could take apart differently. The checks on the scheme, the ambiguous bytes
 * and the host run on the text as written, because libcurl's parsed result no longer shows how the
 * host was spelled. Only then does libcurl parse the address, and its path is split, checked for
 * encoded dot segments and re-encoded. The query is returned still encoded; splitting and decoding
 * it into pairs is a separate step for the caller. The remaining helpers build on the parser or
 * just cut the text.
 */
#include "net/web_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/escapes.h"
#include "base/text/utf8.h"

namespace korvel::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

constexpr char kRefusedText[] = "a browser may read this address differently";

bool is_special(std::string_view scheme)
{
    return scheme == "http" || scheme == "https";
}

// The scheme when the text starts with one followed by "://".
std::optional<std::string_view> scheme_of(std::string_view text)
{
    // The scheme has to begin with a letter and go on with letters, digits, "+", "-" or ".". The
    // result is a view into the caller's text in its original case, so its size also tells where
    // the rest of the address begins.
    auto end = text.find("://");
    if (end == std::string_view::npos || end == 0)
        return std::nullopt;
    auto scheme = text.substr(0, end);
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme.front()))
        return std::nullopt;
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return scheme;
}

// Bytes a browser drops, trims or turns into "/" before it parses.
bool has_ambiguous_byte(std::string_view text)
{
    // The bytes are read as unsigned because a signed char would make every byte from 0x80 up
    // negative, and so refuse all non-ASCII text as a control character.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F || c == '\\')
            return true;
    return false;
}

bool is_encoded_dot_segment(std::string_view segment)
{
    // Lower-casing first makes "%2E" match as well. Plain "." and ".." are not matched here.
    auto lower = ascii_lower(segment);
    return lower == "%2e" || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A browser reads a host that ends in a number as an IPv4 address in any of
// its old spellings ("0x7f.1"); only the plain dotted form reads the same.
bool is_ambiguous_number_host(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    // Only the last label decides whether the host is a number: "1.example" is a name and passes,
    // while "example.1" goes on to the strict check below and is refused.
    auto last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    bool numeric = !last.empty() && (last.starts_with("0x") || last.find_first_not_of("0123456789") == std::string_view::npos);
    if (!numeric)
        return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The length and digit tests come before std::stoi, so it sees one to three digits and
        // cannot throw. A leading zero is refused because old spellings read it as octal: "010"
        // could mean 8.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos
            || (part.size() > 1 && part.front() == '0') || std::stoi(std::string(part)) > 255)
            return true;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts != 4;
}

// A browser writes these bytes of a path percent-encoded.
std::string encode_path_like_a_browser(std::string_view segment)
{
    std::string out;
    for (unsigned char c : segment) {
        // "%" is not in this set, so escapes already in the segment stay as they are and are not
        // encoded twice.
        if (c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            append_percent_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> url_part(CURLU* handle, CURLUPart which)
{
    // libcurl allocates the part, so it is copied and then released with curl_free. Flags of 0
    // leave percent-escapes undecoded. A part the address lacks comes back as nullopt, and the
    // callers choose the default.
    char* part = nullptr;
    if (curl_url_get(handle, which, &part, 0) != CURLUE_OK || !part)
        return std::nullopt;
    std::string text = part;
    curl_free(part);
    return text;
}

// The host of an authority as written: no user part, no port.
std::string_view raw_host_of(std::string_view authority)
{
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // The colons inside an IPv6 literal are not port separators, so the host ends at "]"; if that
    // is missing, the whole authority is kept and libcurl judges it.
    if (authority.starts_with('['))
        return authority.substr(0, authority.find(']') == std::string_view::npos ? authority.size() : authority.find(']') + 1);
    return authority.substr(0, authority.rfind(':'));
}

std::string form_decode(std::string_view text)
{
    // A "+" is a blank; an escaped one ("%2B") stays a "+" after decoding.
    std::string plain(text);
    std::ranges::replace(plain, '+', ' ');
    return utf8_lossy(percent_decode(plain));
}

}

Result<WebUrl> parse_web_url(std::string_view text)
{
    auto scheme = scheme_of(text);
    if (!scheme)
        return fail_text("not an absolute address with \"//\" after its scheme");
    if (has_ambiguous_byte(text))
        return fail_text(kRefusedText);
    WebUrl url;
    url.scheme = ascii_lower(*scheme);
    // The host as written decides: libcurl itself decodes escapes and old
    // number spellings in it, and skips extra slashes where no host is.
    auto rest = text.substr(scheme->size() + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    auto raw_host = raw_host_of(authority);
    for (unsigned char c : raw_host)
        if (c >= 0x80 || c == '%')
            return fail_text(kRefusedText);
    if (is_special(url.scheme) && (raw_host.empty() || is_ambiguous_number_host(raw_host)))
        return fail_text(kRefusedText);

    // Threads that arrive during the first call wait here until libcurl is set up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return fail_text("out of memory");
    // An address without a host is read with a stand-in host (libcurl would
    // take the path's first segment for it), which is then dropped.
    std::string owned = authority.empty() ? fmt::format("{}://h{}", *scheme, rest) : std::string(text);
    // Without this flag libcurl refuses schemes it cannot transfer, such as "nxm".
    if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return fail_text(curl_url_strerror(rc));
    if (!authority.empty())
        url.host = ascii_lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));

    bool path_written = rest.find_first_of("/?#") != std::string_view::npos && rest[rest.find_first_of("/?#")] == '/';
    auto path = url_part(handle.get(), CURLUPART_PATH).value_or("/");
    if (path_written || is_special(url.scheme)) {
        std::string_view segments = path;
        if (segments.starts_with('/'))
            segments.remove_prefix(1);
        // "/a//b/" yields "a", "", "b" and "": the last piece is stored before the loop ends, so a
        // trailing slash leaves an empty segment.
        std::size_t start = 0;
        while (true) {
            auto slash = segments.find('/', start);
            auto segment = segments.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (is_encoded_dot_segment(segment))
                return fail_text(kRefusedText);
            url.path_segments.push_back(encode_path_like_a_browser(segment));
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
    }
    url.query = url_part(handle.get(), CURLUPART_QUERY).value_or("");
    return url;
}

std::vector<QueryParam> form_urlencoded_pairs(std::string_view query)
{
    std::vector<QueryParam> pairs;
    std::size_t start = 0;
    // "a=1&&b" gives ("a", "1") and ("b", ""). Splitting comes before decoding, so an escaped "&"
    // or "=" stays inside its name or value. Repeated names are kept, in order.
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            pairs.push_back({form_decode(piece.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1))});
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return pairs;
}

bool is_http_url(std::string_view text)
{
    // Text the parser refuses answers false, just like another scheme.
    auto url = parse_web_url(text);
    return url && is_special(url->scheme);
}

std::string_view without_query(std::string_view text)
{
    return text.substr(0, text.find_first_of("?#"));
}

}
