#pragma once

// The addresses of the outside services, in one record. They come from the
// JSON file that KORVEL_ENDPOINTS names (tests point it at mock servers), else
// from "endpoints.json" packaged beside the program, else from nowhere: a
// service without an address tells the user so instead of guessing a host.
//
//     { "desktopUpdate": "https://example.org/api/v1/desktop-releases/update",
//       "textTranslation": "https://tmt.tencentcloudapi.com",
//       "caFile": "/path/to/extra-ca.pem" }
//
// Keys not listed here are passed over, so services can add their own.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace korvel::net {

struct Endpoints {
    std::optional<std::string> desktopUpdate;
    // The machine translation service; its public host when not set.
    std::optional<std::string> textTranslation;
    // The Nexus Mods web site, for the pages of mods; its public host when not set.
    std::optional<std::string> nexusWeb;
    // Certificates to trust instead of the system's (a private or test service).
    std::optional<std::string> caFile;
};

inline constexpr char kDefaultTextTranslationUrl[] = "https://tmt.tencentcloudapi.com";

inline constexpr char kDefaultNexusWebUrl[] = "https://www.nexusmods.com";

inline constexpr char kEndpointsEnv[] = "KORVEL_ENDPOINTS";
inline constexpr char kPackagedEndpointsFile[] = "endpoints.json";

Result<Endpoints> read_endpoints_file(std::filesystem::path const& file);
// The file named by KORVEL_ENDPOINTS, else the packaged one, else no addresses.
Result<Endpoints> load_endpoints();

// The translation service's base address: the configured one, else the public host.
std::string text_translation_url(Endpoints const& endpoints);
// The Nexus Mods web site's base address, without a trailing "/".
std::string nexus_web_url(Endpoints const& endpoints);

}
