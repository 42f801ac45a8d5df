#pragma once

// Direct download addresses of Nexus Mods files. The service lists a file
// without its address: `download_link.json` answers it per file, and refuses
// free accounts (401 or 403) unless the request carries the `key` and
// `expires` of an `nxm` link, which the user gets by confirming the download
// on the file's web page. Everything blocks the calling (worker) thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "catalog/card_download.h"
#include "catalog/nexus_client.h"
#include "model/catalog_records.h"

namespace korvel::catalog {

// One element of the link answer (an array of them); only `URI` is read.
struct NexusDownloadLink {
    std::string uri;
};
json::RecordCodec<NexusDownloadLink> const& json_codec(json::Tag<NexusDownloadLink>);

// The service refused the direct address (HTTP 401 or 403); each caller words it.
struct LinkRefused {
    bool operator==(LinkRefused const&) const = default;
};
using NexusLinkOutcome = std::variant<DownloadUrl, LinkRefused, Failed>;

inline constexpr char kNoFilesText[] = "该模组没有可下载的文件。";
inline constexpr char kNoAddressForFileText[] = "找不到对应版本的下载地址。";
inline constexpr char kNoLinkText[] = "Nexus 未返回下载地址。";
inline constexpr char kDirectLinkRefusedText[] = "Nexus 拒绝提供直链（HTTP 403）：免费账号需要在网页中确认下载（nmm 授权）。";
inline constexpr char kNxmAuthorizationRefusedText[]
    = "N网拒绝了这次网页授权（HTTP 403），授权链接可能已过期，请重新点击下载按钮。";

// The id of the first primary file, else of the first file; none for no files.
std::optional<std::string> default_file_id(std::vector<model::CatalogFile> const& files);

// An `nxm` query value as sent: trimmed, and only when it is not empty and
// made of ASCII letters, digits, "-" and "_"; none otherwise.
std::optional<std::string> accepted_nxm_value(std::optional<std::string> const& value);

NexusLinkOutcome fetch_nexus_download_link(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::string_view file_id,
    std::optional<std::string> const& nxm_key = std::nullopt, std::optional<std::string> const& nxm_expires = std::nullopt);

// The link of the given file, else of the primary (else first) file of the
// list, which is read in any case; with the stored key only. A list that
// cannot be read is Failed.
NexusLinkOutcome resolve_nexus_file_link(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id);

// The same as an address, a refusal worded for the user.
Result<std::string> resolve_nexus_file_download(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id);

// The file an `nxm` link names, with the link's `key` and `expires`: an
// address, MissingApiKey or Failed.
CardDownloadResolution resolve_nxm_download(CatalogContext const& context, std::string_view game_domain,
    std::string_view mod_id, std::string_view file_id, std::optional<std::string> const& nxm_key,
    std::optional<std::string> const& nxm_expires);

// The mod's file tab on the web site, naming the primary (else first) file.
Result<std::string> nexus_file_page_url(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id);

// The address of the file with the given id (else the primary, else the first)
// among files that carry their addresses.
Result<std::string> pick_catalog_file_download(std::vector<model::CatalogFile> const& files,
    std::optional<std::string> const& file_id);

}
