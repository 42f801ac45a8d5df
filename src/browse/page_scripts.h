#pragma once

// The scripts the browsing view puts into the pages it shows: the ones that
// run at the start of every document in its top frame, the one that asks a
// page about a download it started, and the one evaluated after every
// finished load. They are the files of scripts/, embedded at build; each
// gets the view's settings (its key, the sites' domains and canonical bases)
// written in front of the shared routines when the view is built.

#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.h"

namespace korvel::browse {

// The sites whose pages the scripts work on and whose messages count.
struct BrowseSites {
    // Domains without a leading "www." ("nexusmods.com").
    std::string nexus;
    std::string thunderstore;
    std::string steam_community;
    // Canonical bases, scheme included, without a trailing "/".
    std::string nexus_base;
    std::string thunderstore_base;
    std::string translate_base;

    bool operator==(BrowseSites const&) const = default;
};
BrowseSites browse_sites(net::Endpoints const& endpoints);

struct BrowsePageScripts {
    // In the order they run: translation, the missing-page notice, the card
    // buttons, the Workshop buttons, the login beacon.
    std::vector<std::string> document_start;
    // A function of the download's address: "function(downloadUrl){...}".
    std::string download_page;
    // The card-button, Workshop-button and login-beacon scripts again (they
    // install themselves where the first run did not), then the runner of their entries.
    std::string rerun;
};

// `key` is the view's secret, which its messages carry.
BrowsePageScripts browse_page_scripts(BrowseSites const& sites, std::string_view key);

// A text as a script literal: JSON, with U+2028 and U+2029 escaped too.
std::string script_literal(std::string_view text);

// An embedded file of scripts/ by its name; empty when there is none.
std::string_view page_script_file(std::string_view file_name);

}
