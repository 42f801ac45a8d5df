#include "net/public_address.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/log.h"
#include "base/text/ascii.h"
#include "net/http_client.h"

namespace korvel::net {

namespace {

struct Range4 {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(int a, int b, int c, int d)
{
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(c) << 8)
        | static_cast<std::uint32_t>(d);
}

// Every range that is not the public internet.
constexpr std::array kNotPublic4 = {
    Range4 {v4(0, 0, 0, 0), 8}, // this network, unspecified
    Range4 {v4(10, 0, 0, 0), 8}, // private
    Range4 {v4(100, 64, 0, 0), 10}, // CGNAT
    Range4 {v4(127, 0, 0, 0), 8}, // loopback
    Range4 {v4(169, 254, 0, 0), 16}, // link-local, cloud metadata
    Range4 {v4(172, 16, 0, 0), 12}, // private
    Range4 {v4(192, 0, 0, 0), 24}, // protocol assignments
    Range4 {v4(192, 0, 2, 0), 24}, // documentation
    Range4 {v4(192, 88, 99, 0), 24}, // 6to4 relay
    Range4 {v4(192, 168, 0, 0), 16}, // private
    Range4 {v4(198, 18, 0, 0), 15}, // benchmarking
    Range4 {v4(198, 51, 100, 0), 24}, // documentation
    Range4 {v4(203, 0, 113, 0), 24}, // documentation
    Range4 {v4(224, 0, 0, 0), 4}, // multicast
    Range4 {v4(240, 0, 0, 0), 4}, // reserved, broadcast
};

std::shared_ptr<spdlog::logger> logger()
{
    return log::get("korvel_lib::net");
}

bool public_sockaddr(sockaddr const* address, std::string& shown)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        sockaddr_in in {};
        std::memcpy(&in, address, sizeof in);
        std::array<std::uint8_t, 4> bytes {};
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        shown = inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) ? text : "?";
        return is_public_ipv4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, address, sizeof in6);
        std::array<std::uint8_t, 16> bytes {};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        shown = inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) ? text : "?";
        return is_public_ipv6(bytes);
    }
    shown = "(not an internet address)";
    return false;
}

curl_socket_t open_public_socket(void*, curlsocktype, curl_sockaddr* address)
{
    std::string shown;
    if (!public_sockaddr(&address->addr, shown)) {
        logger()->warn("net: connection refused: {} is not a public address, and a web page named the host",
            log::outside(shown));
        return CURL_SOCKET_BAD;
    }
    // libcurl's own socket step, once the address is known to be public.
    return socket(address->family, address->socktype, address->protocol);
}

std::string origin_of(std::string_view url)
{
    auto parsed = parse_absolute_url(url);
    if (!parsed || parsed->host.empty())
        return {};
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, parsed->url.c_str(), 0) != CURLUE_OK)
        return {};
    char* port = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return {};
    std::string origin = parsed->scheme + "://" + ascii_lower(parsed->host) + ":" + port;
    curl_free(port);
    return origin;
}

}

bool is_public_ipv4(std::span<std::uint8_t const, 4> address)
{
    auto value = v4(address[0], address[1], address[2], address[3]);
    for (auto const& range : kNotPublic4) {
        auto mask = range.bits == 0 ? 0u : ~0u << (32 - range.bits);
        if ((value & mask) == range.base)
            return false;
    }
    return true;
}

bool is_public_ipv6(std::span<std::uint8_t const, 16> address)
{
    auto const* a = address.data();
    auto zero_up_to = [&](int end) {
        for (int i = 0; i < end; ++i)
            if (a[i] != 0)
                return false;
        return true;
    };
    auto embedded = [&] { return is_public_ipv4(std::span<std::uint8_t const, 4>(a + 12, 4)); };
    // :: and ::1, and the old IPv4-compatible form.
    if (zero_up_to(12))
        return !(a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1) && embedded();
    // ::ffff:a.b.c.d
    if (zero_up_to(10) && a[10] == 0xff && a[11] == 0xff)
        return embedded();
    // 64:ff9b::a.b.c.d (NAT64)
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && std::all_of(a + 4, a + 12, [](auto b) { return b == 0; }))
        return embedded();
    if ((a[0] & 0xfe) == 0xfc) // unique-local
        return false;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) // link-local
        return false;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) // site-local
        return false;
    if (a[0] == 0xff) // multicast
        return false;
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) // documentation
        return false;
    // Only the global unicast block is the internet.
    return (a[0] & 0xe0) == 0x20;
}

std::optional<bool> is_public_address_text(std::string_view text)
{
    std::string copy(text);
    std::array<std::uint8_t, 16> bytes {};
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1)
        return is_public_ipv4(std::span<std::uint8_t const, 4>(bytes.data(), 4));
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1)
        return is_public_ipv6(bytes);
    return std::nullopt;
}

std::vector<std::string> service_origins(Endpoints const& endpoints)
{
    std::vector<std::string> origins;
    for (auto const* base : {&endpoints.desktopUpdate, &endpoints.textTranslation, &endpoints.nexusWeb, &endpoints.nexusApi,
             &endpoints.nexusGraphql, &endpoints.nexusUsers, &endpoints.thunderstore, &endpoints.steamStore, &endpoints.steamApi,
             &endpoints.steamCommunity, &endpoints.googleTranslate, &endpoints.deepseekApi, &endpoints.deepseekPlatform,
             &endpoints.contentBackend, &endpoints.resourceHub, &endpoints.communityForum, &endpoints.shareDrive}) {
        if (!*base)
            continue;
        if (auto origin = origin_of(**base); !origin.empty())
            origins.push_back(std::move(origin));
    }
    return origins;
}

bool is_service_address(std::string_view url, std::vector<std::string> const& origins)
{
    auto origin = origin_of(url);
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void refuse_private_addresses(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

Result<CurlList> pin_resolution(CURL* easy, std::vector<std::string> const& pins)
{
    CurlList list;
    for (auto const& pin : pins) {
        auto* grown = curl_slist_append(list.get(), pin.c_str());
        if (!grown)
            return fail_text("out of memory");
        (void)list.release();
        list.reset(grown);
    }
    if (list)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, list.get());
    return list;
}

}
