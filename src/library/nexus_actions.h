#pragma once

// The assistant's two Nexus Mods actions: a download by game domain and mod
// id, handed to the background download-and-import engine (or, when Nexus
// refuses a direct link to a free account, the mod's file page opened for the
// user's own click), and the lookup of a game's Nexus domain with a local
// game's executable name as a further candidate. The catalogue and the
// download engine are reached through the interfaces below; both block the
// calling thread for their requests.

#include <optional>
#include <string>
#include <string_view>

#include "base/command_port.h"
#include "base/result.h"
#include "library/background_downloads.h"
#include "storage/storage_root.h"

namespace korvel::library {

// What the online catalogue offers these actions.
class NexusCatalog {
public:
    virtual ~NexusCatalog() = default;
    // The configured key trimmed, or the text that asks the user for one.
    virtual Result<std::string> require_nexus_api_key() = 0;
    // A direct download address of the mod's file (without a file id: the
    // primary file, else the first).
    virtual Result<std::string> resolve_nexus_file_download(std::string const& api_key, std::string const& domain,
        std::string const& mod_id, std::optional<std::string> const& file_id)
        = 0;
    // The web page of the mod's primary (else first) file.
    virtual Result<std::string> nexus_file_page_url(
        std::string const& api_key, std::string const& domain, std::string const& mod_id)
        = 0;
    // A domain, none, or an error text.
    virtual Result<std::optional<std::string>> resolve_nexus_domain_for_game(
        std::string const& game_name, std::optional<std::string> const& further_keyword)
        = 0;
};

struct NexusActions {
    storage::StorageContext context;
    NexusCatalog* catalog = nullptr;
    BackgroundDownloads* downloads = nullptr;
    EventSink* events = nullptr;
    // The web site's base address (the endpoints configuration's).
    std::string web_url;
};

// The mod's page, once the domain is lower-case letters and digits and the
// mod id digits; every segment percent-encoded.
Result<std::string> nexus_mod_page_url(std::string_view web_url, std::string_view domain, std::string_view mod_id);

// Whether a refused link reads as the account's limit rather than a fault.
bool is_account_refusal(std::string_view error);

Result<std::string> ai_start_nexus_download(NexusActions const& actions, std::string const& domain,
    std::string const& mod_id, std::string const& game_id, std::optional<std::string> const& mod_name);

Result<std::optional<std::string>> ai_resolve_nexus_domain(NexusActions const& actions, std::string const& game_name);

}
