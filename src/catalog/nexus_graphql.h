#pragma once

// The key-less road of the Nexus Mods catalogue: the GraphQL search of one
// game's mods (paged, sorted, filtered by name), the lookup of a game by its
// exact name, and the search rendered as text lines for the assistant.
//
// The answers are read loosely: a node without a usable id is dropped rather
// than failing the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog/nexus_client.h"
#include "model/catalog_records.h"

namespace korvel::catalog {

inline constexpr std::uint32_t kNexusGraphqlMaxCount = 50;

struct NexusSort {
    std::string_view key;
    std::string_view direction;

    bool operator==(NexusSort const&) const = default;
};

// The GraphQL sort of a page sort name (exact match; anything else is downloads, descending).
NexusSort nexus_graphql_sort(std::string_view sort);

// The text placed inside a GraphQL string literal: backslashes doubled,
// quotes escaped, and control characters written as escapes so that a pasted
// line break cannot end the literal.
std::string escape_graphql_string(std::string_view text);

// The query texts as sent.
std::string nexus_mods_query(std::string_view game_domain, std::string_view sort, std::string_view keyword);
std::string nexus_games_query(std::string_view trimmed_name);
// The variable `c`: 1 for 0, else at most 50.
std::uint32_t nexus_graphql_count(std::uint32_t count);

struct NexusModsPage {
    std::vector<model::CatalogMod> mods;
    std::uint64_t total_count = 0;
};

struct NexusGameNode {
    std::string name;
    std::int64_t mod_count = 0;
    std::string domain_name;

    bool operator==(NexusGameNode const&) const = default;
};

Result<NexusModsPage> nexus_graphql_mods(CatalogContext const& context, std::string_view game_domain,
    std::string_view sort, std::string_view keyword, std::uint32_t count, std::uint32_t offset);

// The game of that exact name with the most mods (the later one on a tie), or none.
Result<std::optional<NexusGameNode>> fetch_nexus_games(CatalogContext const& context, std::string_view name);

struct NexusSearchText {
    std::vector<std::string> lines;
    std::uint64_t total_count = 0;
};

// The line of one card in the assistant's search answer.
std::string nexus_search_line(model::CatalogMod const& mod);

Result<NexusSearchText> nexus_search_text(CatalogContext const& context, std::string_view game_domain,
    std::string_view sort, std::string_view keyword, std::uint32_t count);

}
