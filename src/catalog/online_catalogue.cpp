/*
 * Puts two mod sources behind one interface, so callers can list mods, fetch a page, list files
 * and get a download address without knowing the source. The factory checks the source name,
 * builds the context and hands it to the matching catalogue, which owns it from then on. The Nexus
 * catalogue sends its work to the REST and GraphQL functions. The Thunderstore one works on a
 * shared cache and cuts its pages from it locally.
 */
#include "catalog/online_catalogue.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "catalog/nexus_downloads.h"
#include "catalog/nexus_graphql.h"
#include "catalog/nexus_mods.h"
#include "catalog/thunderstore.h"
#include "model/record_conversions.h"

namespace korvel::catalog {

namespace {

// Listing, files and downloads ask for the API key on every call, while page does not need one.
// The key is not stored in the object.
class NexusCatalogue final : public OnlineCatalogue {
public:
    explicit NexusCatalogue(CatalogContext context)
        : m_context(std::move(context))
    {
    }

    // The unnamed flag is the refresh request, which has no effect here because this class keeps
    // no list of its own.
    Result<std::vector<model::CatalogMod>> mods(std::string const& game_domain, std::string const& sort, bool) override
    {
        auto key = TRY(require_nexus_api_key(m_context));
        return fetch_nexus_mod_lists(m_context, key, game_domain, sort);
    }

    Result<model::CatalogPage> page(std::string const& game_domain, CatalogPageQuery const& query) override
    {
        auto found = TRY(nexus_graphql_mods(m_context, game_domain, query.sort, query.keyword, query.count, query.offset));
        model::CatalogPage page;
        page.mods = std::move(found.mods);
        page.total = found.total_count;
        page.offset = query.offset;
        // Rests on the total and not on the number of cards received, so nodes dropped from the
        // answer do not end the paging early.
        page.has_more = model::catalog_page_has_more(query.offset, query.count, page.total);
        page.engine = "graphql";
        return page;
    }

    Result<std::vector<model::CatalogFile>> files(std::string const& game_domain, std::string const& mod_id) override
    {
        auto key = TRY(require_nexus_api_key(m_context));
        return fetch_nexus_mod_files(m_context, key, game_domain, mod_id);
    }

    Result<std::string> download_url(
        std::string const& game_domain, std::string const& mod_id, std::optional<std::string> const& file_id) override
    {
        auto key = TRY(require_nexus_api_key(m_context));
        return resolve_nexus_file_download(m_context, key, game_domain, mod_id, file_id);
    }

private:
    CatalogContext m_context;
};

// Each method goes through the one cache returned by thunderstore_cache(), so catalogue objects
// made separately still share its data.
class ThunderstoreCatalogue final : public OnlineCatalogue {
public:
    explicit ThunderstoreCatalogue(CatalogContext context)
        : m_context(std::move(context))
    {
    }

    Result<std::vector<model::CatalogMod>> mods(
        std::string const& game_domain, std::string const& sort, bool force_refresh) override
    {
        auto sorted = TRY(thunderstore_catalog_page(m_context, thunderstore_cache(), game_domain, sort, force_refresh));
        return sorted.cards();
    }

    // The keyword filter and the page cut over the cached cards: only the
    // cards of the page are copied.
    Result<model::CatalogPage> page(std::string const& game_domain, CatalogPageQuery const& query) override
    {
        auto sorted = TRY(
            thunderstore_catalog_page(m_context, thunderstore_cache(), game_domain, query.sort, query.force_refresh));
        auto wanted = lower_case(trim_text(query.keyword));
        // kept holds indexes into the community's cards, not cards. The total is the number of
        // matches, not the size of the community.
        auto kept = model::filter_catalog_mods(sorted.community->search_texts, sorted.order, wanted);
        model::CatalogPage page;
        page.total = kept.size();
        page.offset = query.offset;
        page.has_more = model::catalog_page_has_more(query.offset, query.count, page.total);
        page.engine = "thunderstore";
        // With 45 matches and a count of 20, offset 20 copies indexes 20 to 39 and offset 40 the
        // last 5. An offset past the end copies nothing. i never falls below the offset, so the
        // subtraction cannot wrap.
        for (std::size_t i = query.offset; i < kept.size() && i - query.offset < query.count; ++i)
            page.mods.push_back(sorted.community->cards[kept[i]]);
        return page;
    }

    Result<std::vector<model::CatalogFile>> files(std::string const& game_domain, std::string const& mod_id) override
    {
        return find_thunderstore_package(m_context, thunderstore_cache(), game_domain, mod_id);
    }

    Result<std::string> download_url(
        std::string const& game_domain, std::string const& mod_id, std::optional<std::string> const& file_id) override
    {
        // The download address comes from the package's own file list, so the package is looked up
        // first and the choice made among its files.
        auto files = TRY(find_thunderstore_package(m_context, thunderstore_cache(), game_domain, mod_id));
        return pick_catalog_file_download(files, file_id);
    }

private:
    CatalogContext m_context;
};

}

Result<std::unique_ptr<OnlineCatalogue>> online_catalogue(std::string_view source, platform::Machine const& machine)
{
    // Checked before the context is built, so an unknown name gets its own message. A new source
    // must be added here and in the choice below, where whatever is not "nexus" becomes
    // Thunderstore.
    if (source != "nexus" && source != "thunderstore")
        return fail("未知的模组来源: {}", source);
    auto context = TRY(catalog_context(machine));
    if (source == "nexus")
        return std::make_unique<NexusCatalogue>(std::move(context));
    return std::make_unique<ThunderstoreCatalogue>(std::move(context));
}

// No count gives the default, 0 becomes 1 and 200 becomes 50. A count held here passes
// nexus_graphql_count unchanged.
std::uint32_t held_page_count(std::optional<std::uint32_t> count)
{
    return std::clamp<std::uint32_t>(count.value_or(kDefaultCatalogPageCount), 1, kNexusGraphqlMaxCount);
}

}
