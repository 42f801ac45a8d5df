#pragma once

// Downloads that a page in the browsing view starts by itself. The view's
// own download is refused; the page is asked for its mod's name,
// description and picture, and the download is announced once
// (`browse-download-clicked`): with the page's report when it comes in time,
// else with the address alone after the wait. Each download waits on its
// own, so two quick ones are both announced, each with its own report, and a
// report that comes after its download was announced is dropped.

#include <chrono>
#include <functional>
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

// A download the page requested: the script asks the page about it and the
// wait starts. Answers whether the view may download it itself (never).
bool on_browse_download_requested(BrowseApp const& app, BrowseViewPort& view, std::string_view download_page_script,
    std::string const& url);

// The page's report on one of its downloads (`url` the download's address).
// Answers whether that download was still waiting; only then is it
// completed on the pool and announced.
bool on_page_metadata_report(BrowseApp const& app, BrowseDownloadClicked report);

// The record with a missing or short description and a missing picture
// completed from the Nexus Mods API (a Nexus mod page) and the page itself.
// Blocks on the network.
BrowseDownloadClicked enrich_page_metadata(BrowseApp const& app, BrowseDownloadClicked record);

}
