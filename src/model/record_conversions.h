#pragma once

// List conversions that other areas run on these records. Each keeps the
// input's order and never fails.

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

// The cards whose lower-cased "name summary owner" holds the keyword, which
// the caller has trimmed and lower-cased.
std::vector<CatalogMod> filter_catalog_mods(std::vector<CatalogMod> const& mods, std::string_view keyword);

}
