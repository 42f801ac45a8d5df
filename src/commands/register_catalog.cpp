// The catalogue commands: each one unlocked blocking task that reads the
// online catalogue of its source. Nothing here writes into a game.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text/unicode.h"
#include "catalog/nexus_client.h"
#include "catalog/nexus_domain.h"
#include "catalog/nexus_downloads.h"
#include "catalog/nexus_graphql.h"
#include "catalog/nexus_mods.h"
#include "catalog/thunderstore.h"
#include "commands/handlers.h"
#include "model/catalog_records.h"
#include "model/record_conversions.h"

namespace korvel::commands {

namespace {

constexpr std::uint32_t kDefaultPageCount = 24;

enum class Source { Nexus,
    Thunderstore };

// Exactly "nexus" or "thunderstore", as received.
Result<Source> catalog_source(std::string const& source)
{
    if (source == "nexus")
        return Source::Nexus;
    if (source == "thunderstore")
        return Source::Thunderstore;
    return fail("未知的模组来源: {}", source);
}

// A page holds 1 to 50 cards, 24 when the page does not say.
std::uint32_t held_page_count(std::optional<std::uint32_t> count)
{
    return std::clamp<std::uint32_t>(count.value_or(kDefaultPageCount), 1, catalog::kNexusGraphqlMaxCount);
}

// The keyword filter and the page cut over the cached cards: only the
// cards of the page are copied.
model::CatalogPage thunderstore_page(catalog::TsSortedCards const& sorted, std::string const& keyword,
    std::uint32_t offset, std::uint32_t count)
{
    auto wanted = lower_case(trim_text(keyword));
    auto kept = model::filter_catalog_mods(sorted.community->search_texts, sorted.order, wanted);
    model::CatalogPage page;
    page.total = kept.size();
    page.offset = offset;
    page.has_more = model::catalog_page_has_more(offset, count, page.total);
    page.engine = "thunderstore";
    for (std::size_t i = offset; i < kept.size() && i - offset < count; ++i)
        page.mods.push_back(sorted.community->cards[kept[i]]);
    return page;
}

}

void register_catalog(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.blocking("fetch_catalog_mods",
        [machine](Call&, std::string source, std::string game_domain, std::optional<std::string> sort,
            std::optional<bool> force_refresh) -> Result<std::vector<model::CatalogMod>> {
            auto chosen = TRY(catalog_source(source));
            auto context = TRY(catalog::catalog_context(machine));
            if (chosen == Source::Thunderstore) {
                auto sorted = TRY(catalog::thunderstore_catalog_page(context, catalog::thunderstore_cache(), game_domain,
                    sort.value_or("hot"), force_refresh.value_or(false)));
                return sorted.cards();
            }
            auto key = TRY(catalog::require_nexus_api_key(context));
            return catalog::fetch_nexus_mod_lists(context, key, game_domain, sort.value_or("hot"));
        });
    handlers.blocking("fetch_catalog_page",
        [machine](Call&, std::string source, std::string game_domain, std::optional<std::string> sort,
            std::optional<std::string> keyword, std::optional<std::uint32_t> offset,
            std::optional<std::uint32_t> count, std::optional<bool> force_refresh) -> Result<model::CatalogPage> {
            auto chosen = TRY(catalog_source(source));
            auto context = TRY(catalog::catalog_context(machine));
            auto page_count = held_page_count(count);
            auto first = offset.value_or(0);
            if (chosen == Source::Thunderstore) {
                auto sorted = TRY(catalog::thunderstore_catalog_page(context, catalog::thunderstore_cache(), game_domain,
                    sort.value_or("hot"), force_refresh.value_or(false)));
                return thunderstore_page(sorted, keyword.value_or(""), first, page_count);
            }
            auto found = TRY(catalog::nexus_graphql_mods(context, game_domain, sort.value_or("hot"),
                keyword.value_or(""), page_count, first));
            model::CatalogPage page;
            page.mods = std::move(found.mods);
            page.total = found.total_count;
            page.offset = first;
            page.has_more = model::catalog_page_has_more(first, page_count, page.total);
            page.engine = "graphql";
            return page;
        });
    handlers.blocking("fetch_catalog_files",
        [machine](Call&, std::string source, std::string game_domain,
            std::string mod_id) -> Result<std::vector<model::CatalogFile>> {
            auto chosen = TRY(catalog_source(source));
            auto context = TRY(catalog::catalog_context(machine));
            if (chosen == Source::Thunderstore)
                return catalog::find_thunderstore_package(context, catalog::thunderstore_cache(), game_domain, mod_id);
            auto key = TRY(catalog::require_nexus_api_key(context));
            return catalog::fetch_nexus_mod_files(context, key, game_domain, mod_id);
        });
    handlers.blocking("resolve_catalog_download",
        [machine](Call&, std::string source, std::string game_domain, std::string mod_id,
            std::optional<std::string> file_id) -> Result<std::string> {
            auto chosen = TRY(catalog_source(source));
            auto context = TRY(catalog::catalog_context(machine));
            if (chosen == Source::Thunderstore) {
                auto files = TRY(
                    catalog::find_thunderstore_package(context, catalog::thunderstore_cache(), game_domain, mod_id));
                return catalog::pick_catalog_file_download(files, file_id);
            }
            auto key = TRY(catalog::require_nexus_api_key(context));
            return catalog::resolve_nexus_file_download(context, key, game_domain, mod_id, file_id);
        });
    handlers.blocking("validate_nexus_api_key",
        [machine](Call&, std::optional<std::string> api_key) -> Result<model::NexusKeyCheck> {
            auto context = TRY(catalog::catalog_context(machine));
            return catalog::check_nexus_api_key(context, api_key);
        });
    handlers.blocking("resolve_nexus_domain",
        [machine](Call&, std::string name,
            std::optional<std::string> fallback_name) -> Result<std::optional<model::CatalogGame>> {
            auto context = TRY(catalog::catalog_context(machine));
            return catalog::resolve_nexus_domain_for_game(context, name, fallback_name);
        });
}

}
