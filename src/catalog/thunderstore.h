#pragma once

// The Thunderstore catalogue: a community publishes all of its packages in
// one answer, which is fetched once and kept for 600 seconds (one community
// at a time) to serve the cards, pages and file lists from memory.
//
// The cached list is shared read-only: a request takes a reference to it, not
// a copy, so a community of tens of megabytes is never copied per request.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/result.h"
#include "catalog/nexus_client.h"
#include "model/catalog_records.h"

namespace korvel::catalog {

inline constexpr std::int64_t kThunderstoreFreshSeconds = 599;
inline constexpr char kThunderstorePackageMissingText[] = "在 Thunderstore 缓存中找不到该模组，请刷新列表。";

struct TsPackageVersion {
    std::string description;
    std::string icon;
    std::string version_number;
    std::string download_url;
    std::int64_t downloads = 0;
    std::int64_t file_size = 0;
    std::string date_created;
    bool is_active = false;
    std::string full_name;
};

struct TsPackage {
    std::string name;
    std::string owner;
    std::optional<std::string> package_url;
    std::string date_updated;
    std::int64_t rating_score = 0;
    bool is_deprecated = false;
    std::vector<std::string> categories;
    std::vector<TsPackageVersion> versions;
};

json::RecordCodec<TsPackageVersion> const& json_codec(json::Tag<TsPackageVersion>);
json::RecordCodec<TsPackage> const& json_codec(json::Tag<TsPackage>);

// One fetched community: its packages with an active version, in the
// service's order, and made once from them the cards (no deprecated package)
// with each card's lower-cased search text.
struct TsCommunity {
    std::vector<TsPackage> packages;
    std::vector<model::CatalogMod> cards;
    std::vector<std::string> search_texts;
};

using TsPackageList = std::shared_ptr<TsCommunity const>;

// The cards of a community in a sort: positions into `community->cards`.
struct TsSortedCards {
    TsPackageList community;
    std::vector<std::size_t> order;

    std::vector<model::CatalogMod> cards() const;
};

// The one cached list, guarded by its lock; the network request runs outside it.
class ThunderstoreCache {
public:
    explicit ThunderstoreCache(Clock const& clock)
        : m_clock(clock)
    {
    }

    // The fresh list of this community, or none.
    std::optional<TsPackageList> fresh(std::string_view community) const;
    // Replaces whatever was cached.
    void store(std::string community, TsPackageList packages);

private:
    Clock const& m_clock;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_community;
    Clock::SteadyTime m_fetched_at {};
    TsPackageList m_packages;
};

// The process's cache, on the system's monotonic clock.
ThunderstoreCache& thunderstore_cache();

// The packages that have an active version, from the cache while it is fresh
// (and `force_refresh` is false), else fetched and stored.
Result<TsPackageList> thunderstore_packages(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view community, bool force_refresh);

// The card of a package with at least one version.
model::CatalogMod thunderstore_card(TsPackage const& package, std::string_view site, std::string_view community);
// The community's cards and search texts, made once per fetch.
TsCommunity thunderstore_community(std::vector<TsPackage> packages, std::string_view site, std::string_view community);

// The cards of the community: no deprecated package, sorted by "new" (newest
// update first) or else by downloads, then rating.
Result<TsSortedCards> thunderstore_catalog_page(CatalogContext const& context,
    ThunderstoreCache& cache, std::string_view community, std::string_view sort, bool force_refresh);

// The active versions of the package "owner/name" as files, the first one primary.
Result<std::vector<model::CatalogFile>> find_thunderstore_package(CatalogContext const& context,
    ThunderstoreCache& cache, std::string_view community, std::string_view package_key);

}
