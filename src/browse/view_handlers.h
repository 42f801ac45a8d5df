#pragma once

// The browsing view's handlers: what its pages navigate to, the pages that
// finished loading, new windows and downloads. The page scripts talk back by
// navigating the top frame to one of four schemes:
//
//     mmscheme-card:?d=<percent-encoded JSON>&mmk=<the view's key>
//
// (also mmscheme-ws, mmscheme-meta, mmscheme-auth). Pages are outside input:
// a message counts only from the site that owns it, judged by the host of the
// view's current page (the site itself or a sub-domain of it, never a
// look-alike), and only with the view's key, which only the scripts of the
// view's top frame know, so a frame inside the page cannot send one. Every
// such navigation is cancelled, whatever it holds.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "browse/card_requests.h"
#include "browse/page_downloads.h"
#include "browse/page_scripts.h"

namespace korvel::browse {

inline constexpr char kBrowseNavigatedEvent[] = "browse-navigated";
inline constexpr char kBrowseAuthStateEvent[] = "browse-auth-state";
inline constexpr char kBrowseNeedNxmGiveupEvent[] = "browse-neednxm-giveup";
// How long a bounced page stays before the view goes back.
inline constexpr std::chrono::milliseconds kNxmForceBackDelay {600};
// The login beacon's reading of the current page.
struct BrowseAuthState {
    std::optional<bool> logged_in;
    std::optional<std::string> url;

    bool operator==(BrowseAuthState const&) const = default;
};
json::RecordCodec<BrowseAuthState> const& json_codec(json::Tag<BrowseAuthState>);

// The host is `site` or one of its sub-domains (ASCII case ignored).
bool host_is_on_site(std::string_view host, std::string_view site);

// What the handlers start; `browse_view_actions` gives the program's own.
struct BrowseViewActions {
    std::function<void(model::CardDownloadRequest request)> card_request;
    std::function<void(model::WorkshopDownloadRequest request)> workshop_download;
    std::function<void(std::string const& link)> nxm_link;
    // Whether the report claimed a download that was waiting for it.
    std::function<bool(BrowseDownloadClicked report)> page_report;
};
BrowseViewActions browse_view_actions(BrowseApp const& app);

// One built view: what its handlers know.
struct BrowseViewContext {
    BrowseApp app;
    BrowseViewActions actions;
    BrowseSites sites;
    std::string key; // the view's secret
    BrowsePageScripts scripts;
};

// The view's key: a fresh secret for every built view.
std::string new_browse_view_key();
// The context of a view built now, with its sites from the endpoints record.
BrowseViewContext browse_view_context(BrowseApp const& app, std::string key);

// Whether the navigation may go on. An nxm link counts only from the user's
// own click on a Nexus Mods page, never from a script, a redirect or a frame.
bool on_browse_navigation(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request);
// A finished load of the page at `url`.
void on_browse_page_load(BrowseViewContext const& context, BrowseViewPort& view, std::string const& url);
// The page asked for a new window, which the host has refused: a web
// address opens in the view, an nxm link as a navigation would, nothing else.
void on_browse_new_window(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request);
// Whether the view may download it itself (never).
bool on_browse_download(BrowseViewContext const& context, BrowseViewPort& view, PageRequest const& request);

// Whether the view may show the address: http and https only.
bool is_web_address(std::string_view url);

// The fallback's address without any `file_id` parameter: the mod's files list.
std::optional<std::string> without_file_id(std::string_view url);

}
