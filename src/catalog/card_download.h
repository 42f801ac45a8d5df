#pragma once

// The outcome of resolving a card's download (a catalogue card, a browse
// page's card or an `nxm` link) and the text the user sees when it yields no
// address.

#include <string>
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

}
