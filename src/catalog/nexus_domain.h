#pragma once

// The Nexus Mods domain of a game known by its local (often Chinese) name:
// a built-in table of Chinese titles first (its domain checked for mods),
// then the Nexus games list by exact name, then the Steam store's official
// English title, looked up again and at last turned into a guessed domain.
// It never fails: every problem is logged and the next way tried.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/nexus_client.h"
#include "model/catalog_records.h"

namespace korvel::catalog {

struct NexusDomainAlias {
    std::string_view name;
    std::string_view domain;
};

std::vector<NexusDomainAlias> const& nexus_domain_aliases();

// The candidate lower-cased without blanks, ":", "·" and "：".
std::string nexus_alias_key(std::string_view candidate);
// The domain of the first alias row whose name the key holds.
std::optional<std::string_view> find_nexus_alias(std::string_view alias_key);
// The trimmed name, then the trimmed fallback unless blank or the same but for ASCII case.
std::vector<std::string> nexus_domain_candidates(std::string_view name, std::optional<std::string> const& fallback);

inline constexpr char kSteamStoreUserAgent[] = "QuorinModManager/2.6 (desktop mod manager)";
inline constexpr std::chrono::milliseconds kSteamStoreTimeout {std::chrono::seconds(12)};

std::optional<model::CatalogGame> resolve_nexus_domain_for_game(CatalogContext const& context,
    std::string_view name, std::optional<std::string> const& fallback_name);

}
