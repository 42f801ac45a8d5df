#pragma once

// The outcome of resolving a card's download (a catalogue card, a browse
// page's card or an `nxm` link) and the text the user sees when it yields no
// address.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvel::catalog {

struct DownloadUrl {
    std::string url;
    bool operator==(DownloadUrl const&) const = default;
};
// No usable stored key.
struct MissingApiKey {
    bool operator==(MissingApiKey const&) const = default;
};
// Nexus wants the download confirmed on the file's web page.
struct NeedsWebAuthorization {
    std::string game_domain;
    std::string mod_id;
    std::string file_id;
    bool operator==(NeedsWebAuthorization const&) const = default;
};
struct Failed {
    std::string error;
    bool operator==(Failed const&) const = default;
};

using CardDownloadResolution = std::variant<DownloadUrl, MissingApiKey, NeedsWebAuthorization, Failed>;
// The three outcomes without an address.
using CardDownloadFailure = std::variant<MissingApiKey, NeedsWebAuthorization, Failed>;

inline constexpr char kCardMissingKeyText[] = "尚未配置 Nexus Mods API Key，请在弹出的窗口中填写免费 Key。";
inline constexpr char kCardNeedsAuthorizationText[] = "免费账号需要在网页中确认一次下载授权。";

// The user's text of a failure: a pointer to the browse view's key window,
// the web confirmation, or the failure's own text unchanged.
std::string card_download_error_text(CardDownloadFailure const& failure);

struct CatalogContext;
class ThunderstoreCache;

inline constexpr char kThunderstoreKeyFormatText[] = "Thunderstore 模组标识格式不正确。";
inline constexpr char kThunderstoreNoLatestText[] = "Thunderstore 未返回最新版下载地址。";

// One direct address for a card of source "nexus" or "thunderstore" (matched
// exactly). A Nexus card lists the mod's files even when it names its file,
// then asks for the chosen file's link; a Thunderstore card with a community
// picks from the cached package list, one without asks the site for the
// package's latest version. Blocks the calling (worker) thread.
CardDownloadResolution resolve_card_download_url(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view source, std::string_view game_domain, std::string_view mod_id,
    std::optional<std::string> const& file_id);
// The same on the process's Thunderstore cache.
CardDownloadResolution resolve_card_download_url(CatalogContext const& context, std::string_view source,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id);

}
