/*
 * List conversions that build new values and leave their inputs untouched. Keyword search takes
 * two steps: catalog_search_text prepares the text of a card, then filter_catalog_mods scans the
 * prepared texts.
 */
#include "model/record_conversions.h"

#include "base/text/unicode.h"

namespace korvel::model {

std::vector<CatalogFile> collect_catalog_items(std::vector<TsVersion> const& versions)
{
    std::vector<CatalogFile> files;
    for (auto const& version : versions) {
        if (!version.is_active)
            continue;
        // Filled by position, so this order has to follow the members of CatalogFile;
        // version_number goes in twice on purpose of that layout.
        files.push_back({version.version_number, version.full_name, version.version_number,
            std::string(kOlderVersionCategory), version.date_created, version.download_url, version.file_size, false});
    }
    return files;
}

nlohmann::json request_tools(std::vector<AiToolDefinition> const& definitions)
{
    // nlohmann's object keeps its keys in byte order, as the request wants.
    auto tools = nlohmann::json::array();
    for (auto const& definition : definitions) {
        if (definition.access == AiToolAccess::Write)
            continue;
        tools.push_back({{"type", "function"},
            {"function",
                {{"name", definition.name}, {"description", definition.description}, {"strict", true},
                    {"parameters", definition.parameters}}}});
    }
    return tools;
}

std::string catalog_search_text(CatalogMod const& mod)
{
    // The spaces keep the end of one part from running into the next and forming a false match.
    return lower_case(mod.name + " " + mod.summary + " " + mod.owner);
}

std::vector<std::size_t> filter_catalog_mods(std::vector<std::string> const& search_texts,
    std::vector<std::size_t> const& order, std::string_view keyword)
{
    if (keyword.empty())
        return order;
    std::vector<std::size_t> kept;
    for (auto position : order) {
        // With order {2, 0, 1} and matches in cards 0 and 2, the result is {2, 0}. A position past
        // the end of search_texts makes at() throw.
        if (search_texts.at(position).find(keyword) != std::string::npos)
            kept.push_back(position);
    }
    return kept;
}

}
