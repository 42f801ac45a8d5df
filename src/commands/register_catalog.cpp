// The catalogue commands: each one unlocked blocking task that reads the
// online catalogue of its source. Nothing here writes into a game.

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/nexus_client.h"
#include "catalog/nexus_domain.h"
#include "catalog/online_catalogue.h"
#include "commands/handlers.h"
#include "model/catalog_records.h"

namespace korvel::commands {

// Each handler captures a copy of the machine, so the reference passed in need not outlive
// registration. Catalogue and context are obtained anew in each call, and a failure there returns
// through TRY before any query is made.
void register_catalog(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("fetch_catalog_mods",
        [machine](Call&, std::string source, std::string game_domain, std::optional<std::string> sort,
            std::optional<bool> force_refresh) -> Result<std::vector<model::CatalogMod>> {
            auto catalogue = TRY(catalog::online_catalogue(source, machine));
            // Absent options get their defaults here: sort "hot" and no forced refresh.
            return catalogue->mods(game_domain, sort.value_or("hot"), force_refresh.value_or(false));
        });
    handlers.blocking("fetch_catalog_page",
        [machine](Call&, std::string source, std::string game_domain, std::optional<std::string> sort,
            std::optional<std::string> keyword, std::optional<std::uint32_t> offset,
            std::optional<std::uint32_t> count, std::optional<bool> force_refresh) -> Result<model::CatalogPage> {
            auto catalogue = TRY(catalog::online_catalogue(source, machine));
            // The braces fill the page query by position, so their order has to follow the members
            // of that type. A call with only a source and a domain asks for "hot", an empty
            // keyword, offset 0, no forced refresh, and whatever count held_page_count gives for
            // an absent one.
            return catalogue->page(game_domain,
                {sort.value_or("hot"), keyword.value_or(""), offset.value_or(0), catalog::held_page_count(count),
                    force_refresh.value_or(false)});
        });
    handlers.blocking("fetch_catalog_files",
        [machine](Call&, std::string source, std::string game_domain,
            std::string mod_id) -> Result<std::vector<model::CatalogFile>> {
            auto catalogue = TRY(catalog::online_catalogue(source, machine));
            return catalogue->files(game_domain, mod_id);
        });
    handlers.blocking("resolve_catalog_download",
        [machine](Call&, std::string source, std::string game_domain, std::string mod_id,
            std::optional<std::string> file_id) -> Result<std::string> {
            auto catalogue = TRY(catalog::online_catalogue(source, machine));
            // `file_id` stays optional on its way down; the choice of a file when none is named is
            // left to the catalogue.
            return catalogue->download_url(game_domain, mod_id, file_id);
        });
    handlers.blocking("validate_nexus_api_key",
        [machine](Call&, std::optional<std::string> api_key) -> Result<model::NexusKeyCheck> {
            auto context = TRY(catalog::catalog_context(machine));
            // An absent key is likewise passed on as absent and not replaced by an empty string.
            return catalog::check_nexus_api_key(context, api_key);
        });
    // The optional inside the Result lets a lookup that succeeds without a game differ from one
    // that failed.
    handlers.blocking("resolve_nexus_domain",
        [machine](Call&, std::string name,
            std::optional<std::string> fallback_name) -> Result<std::optional<model::CatalogGame>> {
            auto context = TRY(catalog::catalog_context(machine));
            return catalog::resolve_nexus_domain_for_game(context, name, fallback_name);
        });
}

}
