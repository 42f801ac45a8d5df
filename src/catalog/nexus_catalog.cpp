/*
 * Implements the OnlineNexusCatalog methods by passing m_context and their arguments to the
 * catalogue's free functions of the same names.
 */
#include "catalog/nexus_catalog.h"

#include "catalog/nexus_domain.h"
#include "catalog/nexus_downloads.h"

namespace korvel::catalog {

// The catalog:: qualifier is needed: without it the name would find this member function instead
// of the free one.
Result<std::string> OnlineNexusCatalog::require_nexus_api_key()
{
    return catalog::require_nexus_api_key(m_context);
}

Result<std::string> OnlineNexusCatalog::resolve_nexus_file_download(std::string const& api_key,
    std::string const& domain, std::string const& mod_id, std::optional<std::string> const& file_id)
{
    return catalog::resolve_nexus_file_download(m_context, api_key, domain, mod_id, file_id);
}

Result<std::string> OnlineNexusCatalog::nexus_file_page_url(
    std::string const& api_key, std::string const& domain, std::string const& mod_id)
{
    return catalog::nexus_file_page_url(m_context, api_key, domain, mod_id);
}

Result<std::optional<std::string>> OnlineNexusCatalog::resolve_nexus_domain_for_game(
    std::string const& game_name, std::optional<std::string> const& further_keyword)
{
    auto game = catalog::resolve_nexus_domain_for_game(m_context, game_name, further_keyword);
    // A lookup without a game becomes a successful result holding no domain, so callers must test
    // the optional as well as the Result.
    if (!game)
        return std::optional<std::string> {};
    return std::optional<std::string> {game->domain};
}

}
