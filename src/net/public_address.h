#pragma once

// Addresses a web page names (a preview picture, a page's og:image, a page
// to read) are fetched only from the public internet: the page must not make
// korvel reach this machine, the local network or a cloud's metadata
// service. The rule is applied where libcurl opens each socket, after name
// resolution and again for every redirect, so a name that resolves to a
// private address, or a redirect to one, is refused before any packet is
// sent. The services of the endpoints record are trusted as configured.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "base/result.h"
#include "net/endpoints.h"

namespace korvel::net {

// Public unicast: not unspecified, loopback, private (10/8, 172.16/12,
// 192.168/16), CGNAT (100.64/10), link-local (169.254/16, fe80::/10),
// multicast, broadcast or reserved, nor IPv6 unique-local (fc00::/7) or
// site-local; IPv4 inside IPv6 (mapped, compatible, NAT64) is judged as IPv4.
bool is_public_ipv4(std::span<std::uint8_t const, 4> address);
bool is_public_ipv6(std::span<std::uint8_t const, 16> address);
// The same for an address in its text form; none when it is not one.
std::optional<bool> is_public_address_text(std::string_view text);

// "scheme://host:port" of every service in the record.
std::vector<std::string> service_origins(Endpoints const& endpoints);
// The address belongs to one of those origins.
bool is_service_address(std::string_view url, std::vector<std::string> const& origins);

// Holds what libcurl reads while one request runs.
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Sets the request's socket step to refuse every address that is not public
// (with a warning in the log) and to go direct, never through a proxy, so
// that the address checked is the one connected to.
void refuse_private_addresses(CURL* easy);
// "host:port:address" entries that stand in for name resolution (libcurl's
// CURLOPT_RESOLVE): the resolution a test chooses.
Result<CurlList> pin_resolution(CURL* easy, std::vector<std::string> const& pins);

}
