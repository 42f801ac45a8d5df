#pragma once

// Steam looked up over HTTP: applications by name through the store search,
// one Workshop item through the Web API, and the Workshop item id taken out
// of whatever the user pasted. Every request builds its own client with the
// system proxy; nothing is retried, logged or kept between calls, and every
// call blocks its thread until the answer or its time limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "net/http_client.h"
#include "platform/environment.h"
#include "platform/machine.h"

namespace korvel::workshop {

inline constexpr char kSteamUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) ModManager/2.6";
inline constexpr char kNoWorkshopItemIdText[] = "没能从输入中识别出工坊物品 ID，请粘贴物品链接或直接填数字 ID。";

struct SteamAppMatch {
    std::int64_t appId = 0;
    std::string name;

    bool operator==(SteamAppMatch const&) const = default;
};

// Every key is written, an absent value as null.
struct WorkshopItemDetail {
    std::int64_t itemId = 0;
    std::optional<std::int64_t> appId;
    std::string title;
    std::string description;
    std::optional<std::string> previewUrl;
    std::uint64_t fileSize = 0;
    std::uint64_t subscriptions = 0;
    std::uint64_t favorited = 0;
    std::uint64_t views = 0;
    std::optional<std::string> authorSteamId;
    std::optional<std::string> timeCreated;
    std::optional<std::string> timeUpdated;
    bool unavailable = false;
    std::string pageUrl;
    bool downloadable = false;

    bool operator==(WorkshopItemDetail const&) const = default;
};

json::RecordCodec<SteamAppMatch> const& json_codec(json::Tag<SteamAppMatch>);
json::RecordCodec<WorkshopItemDetail> const& json_codec(json::Tag<WorkshopItemDetail>);

// Where the Steam services are and how to reach them.
struct SteamContext {
    std::string store_url;
    std::string api_url;
    std::string community_url;
    std::optional<std::filesystem::path> ca_file;
    // Where the system proxy is read.
    std::shared_ptr<platform::Environment const> environment;
};

// The endpoints configuration's Steam hosts on this machine.
Result<SteamContext> steam_context(platform::Machine const& machine);

// The client of every Steam request: its user agent, one time limit for the
// whole request and the system proxy (left out when the client library would
// refuse it), or "创建 HTTP 客户端失败: {}".
Result<net::HttpClient> steam_http_client(SteamContext const& context, std::chrono::seconds timeout);

// A positive id after the first "id=" (else "ID=") that starts a parameter,
// a text of digits, or a run of at least six digits that ends the text.
std::optional<std::int64_t> parse_workshop_item_id(std::string_view input);

// At most three applications, in the store's order; a blank term asks nothing.
Result<std::vector<SteamAppMatch>> search_steam_store(SteamContext const& context, std::string const& term);

Result<WorkshopItemDetail> fetch_workshop_item_details(SteamContext const& context, std::int64_t item_id);

}
