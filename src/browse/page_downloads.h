#pragma once

// Downloads that a page in the browsing view starts by itself. The view's
// own download is refused; the page is asked for its mod's name,
// description and picture, and the download is announced once
// (`browse-download-clicked`): with the page's report when it comes in time,
// else with the address alone after the wait. Each download waits on its
// own, so two quick ones are both announced, each with its own report, and a
// report that comes after its download was announced is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browse/card_requests.h"

namespace korvel::browse {

// What the browse subsystem does to the view; the host implements it. Every
// call is made on the thread of the view's handlers; a view that has gone
// makes them do nothing.
class BrowseViewPort {
public:
    virtual ~BrowseViewPort() = default;
    // Runs a script in the shown page; its outcome is not read.
    virtual void evaluate_script(std::string const& script) = 0;
    virtual void navigate(std::string const& url) = 0;
    // The address of the shown page; empty without one.
    virtual std::string current_url() const = 0;
    // Runs `step` on the handlers' thread after `delay`, if the view is still there.
    virtual void after(std::chrono::milliseconds delay, std::function<void(BrowseViewPort& view)> step) = 0;
};

inline constexpr char kBrowseDownloadHeldEvent[] = "browse-download-held";

// Who started a navigation or download of the view's page: the user's own
// click on a link of the top document, the top document by itself (a script,
// a form, a redirect), or a frame inside it.
enum class PageStart { User,
    Page,
    Frame };

struct PageRequest {
    std::string url;
    PageStart start = PageStart::Page;
    std::optional<std::uint64_t> size; // of a download, when its response says it
    std::string file_name; // the response's own name for it, when it gives one
};

// A download the page started by itself, waiting for the user's own 下载 in
// korvel: named only from its own file name and host, with the page it was
// started on beside it.
struct BrowseDownloadHeld {
    std::string url;
    std::string file_name;
    std::optional<std::uint64_t> size;
    std::string host;
    std::optional<std::string> page_url;
    bool from_frame = false;

    bool operator==(BrowseDownloadHeld const&) const = default;
};
json::RecordCodec<BrowseDownloadHeld> const& json_codec(json::Tag<BrowseDownloadHeld>);

// A download of the view. The user's own: the script asks the page about it
// and the wait starts. The page's or a frame's: announced as held
// (`browse-download-held`), nothing fetched. Answers whether the view may
// download it itself (never).
bool on_browse_download_requested(BrowseApp const& app, BrowseViewPort& view, std::string_view download_page_script,
    PageRequest const& request);

// The held form of a download the page started by itself.
BrowseDownloadHeld held_download(PageRequest const& request, std::string const& page_url);

// The page's report on one of its downloads (`url` the download's address).
// Answers whether that download was still waiting; only then is it
// completed on the pool and announced.
bool on_page_metadata_report(BrowseApp const& app, BrowseDownloadClicked report);

// The record with a missing or short description and a missing picture
// completed from the Nexus Mods API (a Nexus mod page) and the page itself.
// Blocks on the network.
BrowseDownloadClicked enrich_page_metadata(BrowseApp const& app, BrowseDownloadClicked record);

}
