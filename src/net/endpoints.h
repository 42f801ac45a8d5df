#pragma once

// The addresses of the outside services, in one record. They come from the
// JSON file that KORVEL_ENDPOINTS names (tests point it at mock servers), else
// from "endpoints.json" packaged beside the program, else from the built-in
// public hosts below:
//
//     { "nexusApi": "https://127.0.0.1:8443",
//       "desktopUpdate": "https://example.org/api/v1/desktop-releases/update",
//       "caFile": "/path/to/extra-ca.pem" }
//
// The file is strict: a key not listed here (a typo) is refused, and every
// value but `caFile` and `browseProxy` must be an absolute http or https
// address. The maker's own services (update, content backend, resource hub,
// forum, share drive) have no built-in address: without one in the file the
// feature tells the user so instead of guessing a host.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/machine.h"

namespace korvel::net {

struct Endpoints {
    std::optional<std::string> desktopUpdate;
    std::optional<std::string> textTranslation;
    std::optional<std::string> nexusWeb;
    // The Nexus Mods API host; the REST interface lives below "/v1".
    std::optional<std::string> nexusApi;
    // The Nexus Mods GraphQL root; the endpoint is "/graphql" below it.
    std::optional<std::string> nexusGraphql;
    std::optional<std::string> nexusUsers;
    std::optional<std::string> thunderstore;
    std::optional<std::string> steamStore;
    std::optional<std::string> steamApi;
    std::optional<std::string> steamCommunity;
    std::optional<std::string> googleTranslate;
    std::optional<std::string> deepseekApi;
    std::optional<std::string> deepseekPlatform;
    std::optional<std::string> contentBackend;
    std::optional<std::string> resourceHub;
    std::optional<std::string> communityForum;
    std::optional<std::string> shareDrive;
    // Certificates to trust instead of the system's (a private or test service): a path.
    std::optional<std::string> caFile;
    // A proxy for the browsing view, for tests only: kept only from the file
    // KORVEL_ENDPOINTS names, never from a packaged one.
    std::optional<std::string> browseProxy;

    // Where the record came from (not part of the file).
    enum class Origin { BuiltIn,
        NamedFile,
        PackagedFile };
    Origin origin = Origin::BuiltIn;
    std::filesystem::path file;
};

inline constexpr char kDefaultTextTranslationUrl[] = "https://tmt.tencentcloudapi.com";
inline constexpr char kDefaultNexusWebUrl[] = "https://www.nexusmods.com";
inline constexpr char kDefaultNexusApiUrl[] = "https://api.nexusmods.com";
inline constexpr char kDefaultNexusGraphqlUrl[] = "https://api.nexusmods.com/v2";
inline constexpr char kDefaultNexusUsersUrl[] = "https://users.nexusmods.com";
inline constexpr char kDefaultThunderstoreUrl[] = "https://thunderstore.io";
inline constexpr char kDefaultSteamStoreUrl[] = "https://store.steampowered.com";
inline constexpr char kDefaultSteamApiUrl[] = "https://api.steampowered.com";
inline constexpr char kDefaultSteamCommunityUrl[] = "https://steamcommunity.com";
inline constexpr char kDefaultGoogleTranslateUrl[] = "https://translate.google.com";
inline constexpr char kDefaultDeepseekApiUrl[] = "https://api.deepseek.com";
inline constexpr char kDefaultDeepseekPlatformUrl[] = "https://platform.deepseek.com";

inline constexpr char kEndpointsEnv[] = "KORVEL_ENDPOINTS";
inline constexpr char kPackagedEndpointsFile[] = "endpoints.json";

// The file's record, or "服务地址配置 {file} 无效：{reason}" ("无法读取服务地址配置 …"
// when it cannot be read). `origin` decides whether `browseProxy` is kept.
Result<Endpoints> read_endpoints_file(std::filesystem::path const& file,
    Endpoints::Origin origin = Endpoints::Origin::NamedFile);
// The file named by the machine's KORVEL_ENDPOINTS, else the one packaged
// beside the program, else the built-in record.
Result<Endpoints> load_endpoints(platform::Machine const& machine);

// Each service's base address without a trailing "/": the configured one,
// else the public host.
std::string text_translation_url(Endpoints const& endpoints);
std::string nexus_web_url(Endpoints const& endpoints);
// The REST base: the API host plus "/v1".
std::string nexus_rest_url(Endpoints const& endpoints);
// The GraphQL endpoint: the root plus "/graphql".
std::string nexus_graphql_url(Endpoints const& endpoints);
std::string nexus_users_url(Endpoints const& endpoints);
std::string thunderstore_url(Endpoints const& endpoints);
std::string steam_store_url(Endpoints const& endpoints);
std::string steam_api_url(Endpoints const& endpoints);
std::string steam_community_url(Endpoints const& endpoints);
std::string google_translate_url(Endpoints const& endpoints);
std::string deepseek_api_url(Endpoints const& endpoints);
std::string deepseek_platform_url(Endpoints const& endpoints);
// The maker's services: none unless the file names them.
std::optional<std::string> desktop_update_url(Endpoints const& endpoints);
std::optional<std::string> content_backend_url(Endpoints const& endpoints);
std::optional<std::string> resource_hub_url(Endpoints const& endpoints);
std::optional<std::string> community_forum_url(Endpoints const& endpoints);
std::optional<std::string> share_drive_url(Endpoints const& endpoints);

// A site's domain: the host of an absolute address without a leading "www.",
// lower case ("https://www.NexusMods.com/x" gives "nexusmods.com").
Result<std::string> site_domain(std::string_view url);

}
