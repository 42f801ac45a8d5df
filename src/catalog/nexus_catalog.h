#pragma once

// The online catalogue as the assistant's Nexus actions reach it.

#include "catalog/nexus_client.h"
#include "library/nexus_actions.h"

namespace korvel::catalog {

class OnlineNexusCatalog final : public library::NexusCatalog {
public:
    explicit OnlineNexusCatalog(CatalogContext context)
        : m_context(std::move(context))
    {
    }

    Result<std::string> require_nexus_api_key() override;
    Result<std::string> resolve_nexus_file_download(std::string const& api_key, std::string const& domain,
        std::string const& mod_id, std::optional<std::string> const& file_id) override;
    Result<std::string> nexus_file_page_url(
        std::string const& api_key, std::string const& domain, std::string const& mod_id) override;
    // The domain alone; the name and count are not needed there.
    Result<std::optional<std::string>> resolve_nexus_domain_for_game(
        std::string const& game_name, std::optional<std::string> const& further_keyword) override;

private:
    CatalogContext m_context;
};

}
