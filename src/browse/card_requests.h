#pragma once

// Card downloads: a card of a browse page or of the page's own catalogue
// becomes a download address with the best name, description and picture
// (`browse-download-clicked`), a request for a Nexus web confirmation
// (`browse-card-nxm`, the request parked until the site hands over its `nxm`
// link) or a failure (`browse-card-error`). Each request runs as a task on the
// asynchronous runtime, its network steps one at a time on the blocking pool;
// starting one returns at once.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async_runtime.h"
#include "base/command_port.h"
#include "base/json/json.h"
#include "base/result.h"
#include "browse/browse_state.h"
#include "catalog/nexus_client.h"
#include "catalog/nexus_mods.h"
#include "catalog/thunderstore.h"
#include "downloads/page_metadata.h"
#include "model/command_inputs.h"
#include "net/endpoints.h"
#include "platform/machine.h"

namespace korvel::browse {

inline constexpr char kBrowseCardErrorEvent[] = "browse-card-error";
inline constexpr char kBrowseCardNxmEvent[] = "browse-card-nxm";
inline constexpr char kBrowseDownloadClickedEvent[] = "browse-download-clicked";
inline constexpr char kBrowseNxmFinishedEvent[] = "browse-nxm-finished";

inline constexpr char kNxmLinkWithoutAuthorizationText[] = "NXM 链接缺少授权参数（key/expires），请在 N网登录后重试。";

// How long a page download waits for its page's report before it is announced alone.
inline constexpr std::chrono::milliseconds kPageDownloadWait {3000};

// What every flow of the browsing view needs of the program: cheap to copy,
// each task holds its own copy.
struct BrowseApp {
    AsyncRuntime* runtime = nullptr;
    EventSink* events = nullptr;
    BrowseState* state = nullptr;
    catalog::ThunderstoreCache* thunderstore = nullptr;
    // Read afresh for every request, so a key saved meanwhile counts.
    std::function<Result<catalog::CatalogContext>()> catalog;
    // A page's title, description and picture; none on any failure.
    std::function<std::optional<downloads::PageMetadata>(std::string const&)> fetch_page;
    // Runs `fire` on the blocking pool once a page download's wait for its
    // page's report is over (3 seconds).
    std::function<void(std::function<void()> fire)> after_download_wait;
    // Starts a Workshop item's download; its task reports by its own events.
    std::function<void(model::WorkshopDownloadRequest const& request)> start_workshop_download;
    // The outside services' addresses, read afresh (the sites of the view's pages).
    std::function<Result<net::Endpoints>()> endpoints;
};

// The program's handle: its machine's settings and endpoints, the process's state and cache.
BrowseApp browse_app(AsyncRuntime& runtime, EventSink& events, platform::Machine const& machine);

// The handle the program keeps for the browsing view, stored once at start
// (a later store replaces it); none before.
void store_browse_app_handle(BrowseApp app);
std::optional<BrowseApp> browse_app_handle();

struct BrowseCardError {
    std::string kind;
    std::string message;
    model::CardDownloadRequest request;
};
struct BrowseCardNxm {
    std::string url;
    model::CardDownloadRequest request;
};
struct BrowseDownloadClicked {
    std::string url;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> page_url;

    bool operator==(BrowseDownloadClicked const&) const = default;
};
struct BrowseNxmFinished {
    bool ok = false;
    std::optional<std::string> message;
    std::optional<std::string> return_url;
};
json::RecordCodec<BrowseCardError> const& json_codec(json::Tag<BrowseCardError>);
json::RecordCodec<BrowseCardNxm> const& json_codec(json::Tag<BrowseCardNxm>);
json::RecordCodec<BrowseDownloadClicked> const& json_codec(json::Tag<BrowseDownloadClicked>);
json::RecordCodec<BrowseNxmFinished> const& json_codec(json::Tag<BrowseNxmFinished>);

// Starts the card flow for one request and returns at once.
void spawn_card_request(BrowseApp const& app, model::CardDownloadRequest request);
asio::awaitable<void> handle_card_request(BrowseApp app, model::CardDownloadRequest request);

// The flow of a handed-over, authorised `nxm` link: the request it completes
// (the parked one, else a bare one), the link's domain, mod, file, key and expiry.
asio::awaitable<void> handle_nxm_card_request(BrowseApp app, model::CardDownloadRequest request,
    std::string game_domain, std::string mod_id, std::string file_id, std::string key, std::string expires);

// A link the browsing view was sent to: it resumes the parked card request
// of its mod (else runs bare), or says why it cannot. Returns at once.
void parse_nxm_link(BrowseApp const& app, std::string_view link);

// The Nexus file tab on which the user confirms a download.
std::string nexus_file_page_url(std::string_view site, std::string_view game_domain, std::string_view mod_id,
    std::string_view file_id);

// The name, description and picture a card keeps when a page was read (or not).
struct CardTexts {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;

    bool operator==(CardTexts const&) const = default;
};
CardTexts merge_page_metadata(std::optional<std::string> const& name, std::optional<std::string> const& description,
    std::optional<std::string> const& image_url, std::optional<downloads::PageMetadata> const& page);

// A generic text of a mod manager's own site, never a mod's description.
bool is_generic_page_blurb(std::string_view text);

}
