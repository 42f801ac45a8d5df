#pragma once

// The two online catalogues the browse view reads, behind one face: the page
// names its source ("nexus" or "thunderstore", matched exactly) once, and the
// lists, pages, files and download addresses come from that source. Nexus
// lists, files and addresses take the stored key, its pages the GraphQL
// search; Thunderstore reads the process's cached package list. Everything
// blocks the calling (worker) thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog/nexus_client.h"
#include "model/catalog_records.h"
#include "platform/machine.h"

namespace korvel::catalog {

inline constexpr std::uint32_t kDefaultCatalogPageCount = 24;

// What a page of cards asks: the keyword is matched lower-cased and trimmed
// by Thunderstore, sent as it is to Nexus.
struct CatalogPageQuery {
    std::string sort;
    std::string keyword;
    std::uint32_t offset = 0;
    // 1 to 50 cards.
    std::uint32_t count = kDefaultCatalogPageCount;
    bool force_refresh = false;
};

class OnlineCatalogue {
public:
    virtual ~OnlineCatalogue() = default;
    virtual Result<std::vector<model::CatalogMod>> mods(
        std::string const& game_domain, std::string const& sort, bool force_refresh)
        = 0;
    virtual Result<model::CatalogPage> page(std::string const& game_domain, CatalogPageQuery const& query) = 0;
    virtual Result<std::vector<model::CatalogFile>> files(std::string const& game_domain, std::string const& mod_id) = 0;
    // The address of the given file, else of the primary (else first) one.
    virtual Result<std::string> download_url(
        std::string const& game_domain, std::string const& mod_id, std::optional<std::string> const& file_id)
        = 0;
};

// The catalogue of the named source, or "未知的模组来源: {}" before the
// machine's settings and endpoints are read.
Result<std::unique_ptr<OnlineCatalogue>> online_catalogue(std::string_view source, platform::Machine const& machine);

// A page holds 1 to 50 cards, 24 when the page does not say.
std::uint32_t held_page_count(std::optional<std::uint32_t> count);

}
