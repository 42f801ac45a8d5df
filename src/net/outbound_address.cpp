#include "net/outbound_address.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "base/text/ascii.h"
#include "base/text/escapes.h"
#include "base/text/utf8.h"
#include "net/http_client.h"

namespace korvel::net {

namespace {

// The bytes a browser would send encoded: controls, blanks, non-ASCII and the
// characters the URL syntax leaves out.
bool needs_encoding(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

std::string encode_outside_syntax(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // A lone "%" is a literal one; a valid escape is kept as it stands.
        if (needs_encoding(c) || (c == '%' && !is_percent_escape_at(text, i))) {
            append_percent_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The host in its ASCII form; an ASCII host is only lower-cased by libcurl later.
Result<std::string> ascii_host(std::string_view host)
{
    bool const ascii = std::ranges::all_of(host, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return std::string(host);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaDeleter> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status));
    if (U_FAILURE(status))
        return fail("the host cannot be converted: {}", u_errorName(status));
    std::string out(host.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    auto const length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0)
        return fail_text("the host is not a valid international domain name");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}

Result<std::string> outbound_address(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    auto const scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return fail_text("not an absolute address");
    auto const scheme = ascii_lower(text.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https")
        return fail_text("only http and https addresses are fetched");
    auto rest = text.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('#'));
    auto const authority_end = rest.find_first_of("/?");
    auto authority = rest.substr(0, authority_end);
    auto const tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // The user part and the port are ASCII or refused by libcurl; only the host is converted.
    auto const at = authority.rfind('@');
    auto const user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = host_port;
    std::string_view port;
    if (!host_port.starts_with('[')) {
        if (auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
            host = host_port.substr(0, colon);
            port = host_port.substr(colon);
        }
    }
    if (host.empty())
        return fail_text("the address names no host");
    auto const converted = TRY(ascii_host(host));

    std::string url = scheme + "://" + std::string(user) + converted + std::string(port);
    url += encode_outside_syntax(tail);
    auto parsed = TRY(parse_absolute_url(url));
    return parsed.url;
}

std::string percent_decoded_segment(std::string_view segment)
{
    return utf8_lossy(percent_decode(segment));
}

}
