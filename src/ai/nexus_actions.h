#pragma once

// The assistant's two Nexus Mods actions: a download by game domain and mod
// id, handed to the background download-and-import engine (or, when Nexus
// refuses a direct link to a free account, the mod's file page opened for the
// user's own click), and the lookup of a game's Nexus domain with a local
// game's executable name as a further candidate. Both ask the online
// catalogue and block the calling thread for their requests.

#include <optional>
#include <string>
#include <string_view>

#include "base/command_port.h"
#include "base/result.h"
#include "catalog/nexus_client.h"
#include "ai/background_downloads.h"
#include "storage/storage_root.h"

namespace korvel::ai {

struct NexusActions {
    storage::StorageContext context;
    catalog::CatalogContext catalog;
    StartBackgroundDownload downloads;
    EventSink* events = nullptr;
    // The web site's base address (the endpoints configuration's).
    std::string web_url;
};

// The mod's page, once the domain is lower-case letters and digits and the
// mod id digits; every segment percent-encoded.
Result<std::string> nexus_mod_page_url(std::string_view web_url, std::string_view domain, std::string_view mod_id);

// The executable name (lower-case letters and digits, without ".exe") of the
// first local game that matches the lower-cased query by equal name, else by
// one name holding the other; none when it says nothing more than the query.
std::optional<std::string> local_executable_candidate(storage::StorageContext const& context, std::string const& query);

Result<std::string> ai_start_nexus_download(NexusActions const& actions, std::string const& domain,
    std::string const& mod_id, std::string const& game_id, std::optional<std::string> const& mod_name);

Result<std::optional<std::string>> ai_resolve_nexus_domain(NexusActions const& actions, std::string const& game_name);

}
