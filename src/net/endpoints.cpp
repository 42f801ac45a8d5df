/*
 * Works out the address at which each outside service is reached. load_endpoints picks a source,
 * and when that is a file, read_endpoints_file decodes its JSON, checks the addresses and then
 * drops the browsing proxy unless the file was named explicitly. The getters further down take the
 * finished record and give a base address with no final slash, so a path starting with "/" can be
 * appended directly. The record is not cached here, so each load reads its file again.
 */
#include "net/endpoints.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/json/json.h"
#include "base/text/ascii.h"
#include "net/http_client.h"
#include "platform/environment.h"

namespace korvel::net {

namespace {

using Address = std::optional<std::string> Endpoints::*;

// Ties a JSON key to the record member it fills, so check_addresses can walk the addresses in one
// loop and still name the offending key. A new service needs both a row in kAddressKeys and a
// field in endpoints_codec: without the field its key is refused, without the row its value is
// accepted unchecked.
struct AddressKey {
    char const* key;
    Address member;
};

// Every key whose value is a service's address, in the record's order.
constexpr AddressKey kAddressKeys[] = {
    {"desktopUpdate", &Endpoints::desktopUpdate},
    {"textTranslation", &Endpoints::textTranslation},
    {"nexusWeb", &Endpoints::nexusWeb},
    {"nexusApi", &Endpoints::nexusApi},
    {"nexusGraphql", &Endpoints::nexusGraphql},
    {"nexusUsers", &Endpoints::nexusUsers},
    {"thunderstore", &Endpoints::thunderstore},
    {"steamStore", &Endpoints::steamStore},
    {"steamApi", &Endpoints::steamApi},
    {"steamCommunity", &Endpoints::steamCommunity},
    {"googleTranslate", &Endpoints::googleTranslate},
    {"deepseekApi", &Endpoints::deepseekApi},
    {"deepseekPlatform", &Endpoints::deepseekPlatform},
    {"contentBackend", &Endpoints::contentBackend},
    {"resourceHub", &Endpoints::resourceHub},
    {"communityForum", &Endpoints::communityForum},
    {"shareDrive", &Endpoints::shareDrive},
};

json::RecordCodec<Endpoints> const& endpoints_codec()
{
    // Built on the first call and shared afterwards. `caFile` and `browseProxy` are fields here
    // but have no row in kAddressKeys, so their text is not checked as an address.
    static json::RecordCodec<Endpoints> const codec {"Endpoints", json::UnknownFields::Deny,
        {
            json::field("desktopUpdate", &Endpoints::desktopUpdate),
            json::field("textTranslation", &Endpoints::textTranslation),
            json::field("nexusWeb", &Endpoints::nexusWeb),
            json::field("nexusApi", &Endpoints::nexusApi),
            json::field("nexusGraphql", &Endpoints::nexusGraphql),
            json::field("nexusUsers", &Endpoints::nexusUsers),
            json::field("thunderstore", &Endpoints::thunderstore),
            json::field("steamStore", &Endpoints::steamStore),
            json::field("steamApi", &Endpoints::steamApi),
            json::field("steamCommunity", &Endpoints::steamCommunity),
            json::field("googleTranslate", &Endpoints::googleTranslate),
            json::field("deepseekApi", &Endpoints::deepseekApi),
            json::field("deepseekPlatform", &Endpoints::deepseekPlatform),
            json::field("contentBackend", &Endpoints::contentBackend),
            json::field("resourceHub", &Endpoints::resourceHub),
            json::field("communityForum", &Endpoints::communityForum),
            json::field("shareDrive", &Endpoints::shareDrive),
            json::field("caFile", &Endpoints::caFile),
            json::field("browseProxy", &Endpoints::browseProxy),
        }};
    return codec;
}

Result<void> check_addresses(Endpoints const& endpoints)
{
    // Ends at the first bad address in table order, so a file with two of them reports only the
    // earlier row.
    for (auto const& [key, member] : kAddressKeys) {
        auto const& value = endpoints.*member;
        if (!value)
            continue;
        // The parser gives the scheme in lower case, so "HTTPS" passes too. It also accepts
        // schemes such as "ftp", which is why the scheme is compared here; a bare host name has no
        // scheme and already fails to parse.
        auto parsed = parse_absolute_url(*value);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
            return fail("`{}` must be an absolute http or https address, not \"{}\"", key, *value);
    }
    return {};
}

std::string without_final_slash(std::string url)
{
    // A loop, because a configured value may end in several slashes: "base//" becomes "base".
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

std::string address_or(std::optional<std::string> const& configured, char const* fallback)
{
    // The built-in host is used only when the key is absent from the record.
    return without_final_slash(configured ? *configured : std::string(fallback));
}

std::optional<std::string> address_if_any(std::optional<std::string> const& configured)
{
    if (!configured)
        return std::nullopt;
    return without_final_slash(*configured);
}

}

Result<Endpoints> read_endpoints_file(std::filesystem::path const& file, Endpoints::Origin origin)
{
    auto text = read_file(file);
    if (!text)
        return fail("无法读取服务地址配置 {}：{}", file.string(), text.error());
    auto endpoints = json::read_text(endpoints_codec(), *text, json::ByteOrderMarks::Skip);
    if (!endpoints)
        return fail("服务地址配置 {} 无效：{}", file.string(), endpoints.error());
    // Decoding proves only that the values have the right JSON types, so the addresses are checked
    // before the record is handed out.
    if (auto checked = check_addresses(*endpoints); !checked)
        return fail("服务地址配置 {} 无效：{}", file.string(), checked.error());
    // A proxy shipped beside the program would route the user's browsing through it.
    if (origin != Endpoints::Origin::NamedFile)
        endpoints->browseProxy.reset();
    // The codec has no fields for these two, so a file cannot set them; they are filled in after
    // decoding.
    endpoints->origin = origin;
    endpoints->file = file;
    return endpoints;
}

namespace {

Result<Endpoints> endpoints_of(platform::Environment const& environment, std::optional<std::filesystem::path> const& program_dir)
{
    // A variable that is set but empty counts as not set. Once a file is named, its failure is the
    // result: a broken named file does not fall back to the packaged one.
    if (auto named = environment.get(kEndpointsEnv); named && !named->empty())
        return read_endpoints_file(*named, Endpoints::Origin::NamedFile);
    if (program_dir) {
        std::error_code ec;
        auto packaged = *program_dir / kPackagedEndpointsFile;
        // The error code overload does not throw; a path that cannot be examined counts as having
        // no packaged file.
        if (std::filesystem::exists(packaged, ec))
            return read_endpoints_file(packaged, Endpoints::Origin::PackagedFile);
    }
    // The default record has no addresses and the origin BuiltIn, so the getters answer with the
    // public hosts or with none.
    return Endpoints {};
}

}

Result<Endpoints> load_endpoints(platform::Machine const& machine)
{
    return endpoints_of(*machine.environment, machine.folders->executable_dir());
}

std::string text_translation_url(Endpoints const& endpoints)
{
    return address_or(endpoints.textTranslation, kDefaultTextTranslationUrl);
}

std::string nexus_web_url(Endpoints const& endpoints)
{
    return address_or(endpoints.nexusWeb, kDefaultNexusWebUrl);
}

std::string nexus_rest_url(Endpoints const& endpoints)
{
    // "/v1" is added to a configured host as well, so the file gives the host without it.
    return address_or(endpoints.nexusApi, kDefaultNexusApiUrl) + "/v1";
}

std::string nexus_graphql_url(Endpoints const& endpoints)
{
    // The default root already ends in "/v2", which gives "/v2/graphql". A configured root
    // replaces that part too, so it must carry its own version path if the server expects one.
    return address_or(endpoints.nexusGraphql, kDefaultNexusGraphqlUrl) + "/graphql";
}

std::string nexus_users_url(Endpoints const& endpoints)
{
    return address_or(endpoints.nexusUsers, kDefaultNexusUsersUrl);
}

std::string thunderstore_url(Endpoints const& endpoints)
{
    return address_or(endpoints.thunderstore, kDefaultThunderstoreUrl);
}

std::string steam_store_url(Endpoints const& endpoints)
{
    return address_or(endpoints.steamStore, kDefaultSteamStoreUrl);
}

std::string steam_api_url(Endpoints const& endpoints)
{
    return address_or(endpoints.steamApi, kDefaultSteamApiUrl);
}

std::string steam_community_url(Endpoints const& endpoints)
{
    return address_or(endpoints.steamCommunity, kDefaultSteamCommunityUrl);
}

std::string google_translate_url(Endpoints const& endpoints)
{
    return address_or(endpoints.googleTranslate, kDefaultGoogleTranslateUrl);
}

std::string deepseek_api_url(Endpoints const& endpoints)
{
    return address_or(endpoints.deepseekApi, kDefaultDeepseekApiUrl);
}

std::string deepseek_platform_url(Endpoints const& endpoints)
{
    return address_or(endpoints.deepseekPlatform, kDefaultDeepseekPlatformUrl);
}

std::optional<std::string> desktop_update_url(Endpoints const& endpoints)
{
    // An empty optional, not an empty string, tells the caller that no address is configured.
    return address_if_any(endpoints.desktopUpdate);
}

std::optional<std::string> content_backend_url(Endpoints const& endpoints)
{
    return address_if_any(endpoints.contentBackend);
}

std::optional<std::string> resource_hub_url(Endpoints const& endpoints)
{
    return address_if_any(endpoints.resourceHub);
}

std::optional<std::string> community_forum_url(Endpoints const& endpoints)
{
    return address_if_any(endpoints.communityForum);
}

std::optional<std::string> share_drive_url(Endpoints const& endpoints)
{
    return address_if_any(endpoints.shareDrive);
}

Result<std::string> site_domain(std::string_view url)
{
    // A parse failure is returned to the caller unchanged.
    auto parsed = TRY(parse_absolute_url(url));
    std::string host = ascii_lower(parsed.host);
    if (host.starts_with("www."))
        host.erase(0, 4);
    return host;
}

}
