#pragma once

// The texts of the browsing view's links: `nxm` links as the page holds them
// and as a page hands them over, Nexus Mods mod page addresses, and the
// percent-encoded payloads of the page scripts' reports. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"

namespace korvel::browse {

inline constexpr char kNotAnNxmLinkText[] = "不是有效的 NXM 链接";
inline constexpr char kNxmLinkWithoutDomainText[] = "NXM 链接缺少游戏域名";
inline constexpr char kNexusSiteDomain[] = "nexusmods.com";

// An `nxm` link's parts, as written in it.
struct NxmLink {
    std::string game_domain;
    std::optional<std::string> mod_id;
    std::optional<std::string> file_id;
    // The first `key=` piece of the query, not decoded.
    std::optional<std::string> user_key;

    bool operator==(NxmLink const&) const = default;
};
json::RecordCodec<NxmLink> const& json_codec(json::Tag<NxmLink>);

// The link text split by its own pieces (case-sensitive words, nothing decoded).
Result<NxmLink> parse_nxm_url(std::string_view text);

// What a handed-over link names, read as a browser reads the address: the
// host lower-cased, the path's words compared without ASCII case, the query
// as form pairs (the last of a name counts). Empty texts where it names none.
struct NxmDeepLink {
    std::string game_domain;
    std::optional<std::string> mod_id;
    std::optional<std::string> file_id;
    std::optional<std::string> key;
    std::optional<std::string> expires;
};
Result<NxmDeepLink> read_nxm_deep_link(std::string_view link);

struct NexusModPage {
    std::string game_domain;
    std::string mod_id;

    bool operator==(NexusModPage const&) const = default;
};

// A Nexus Mods mod page's game domain and mod id, both lower case. The site
// is the one `site_domain` names.
std::optional<NexusModPage> parse_nexus_mod_page_url(std::string_view text,
    std::string_view site_domain = kNexusSiteDomain);

// "%41" becomes "A" wherever two hex digits follow; everything else, "+"
// included, stays; bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}
