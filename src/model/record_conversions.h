#pragma once

// List conversions that other areas run on these records. Each keeps the
// input's order and never fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/ai_records.h"
#include "model/catalog_records.h"

namespace korvel::model {

inline constexpr std::string_view kOlderVersionCategory = "历史版本";

// The active versions as files, every one an older version; the caller marks
// the newest.
std::vector<CatalogFile> collect_catalog_items(std::vector<TsVersion> const& versions);

// The read-only tools in the form a chat request lists them; tools that
// write are never offered to the model.
nlohmann::json request_tools(std::vector<AiToolDefinition> const& definitions);

// A card's lower-cased "name summary owner", the text a keyword is looked
// for in; made once per fetched list, not per search.
std::string catalog_search_text(CatalogMod const& mod);

// Of the card positions in `order`, those whose search text holds the
// keyword, which the caller has trimmed and lower-cased (all of them for an
// empty keyword); `search_texts` is indexed by card position.
std::vector<std::size_t> filter_catalog_mods(std::vector<std::string> const& search_texts,
    std::vector<std::size_t> const& order, std::string_view keyword);

}
