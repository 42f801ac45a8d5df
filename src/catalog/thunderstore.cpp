/*
 * Turns one community's full package list into cards, sort orders and file lists. A request goes
 * through thunderstore_packages, which takes the cached list or downloads, filters and stores a
 * new one. The cards and search texts are built once, before the list is stored, and after that
 * the list is shared as const. Sorting therefore produces positions into it and leaves the cards
 * where they are. File lookups read the same cached packages, so a card and its files normally
 * come from one download.
 */
#include "catalog/thunderstore.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/record_conversions.h"
#include "net/outbound_address.h"

namespace korvel::catalog {

namespace {

// A whole community's list is large, but not without bound.

model::TsVersion file_version(TsPackageVersion const& version)
{
    // The address falls back to the published text when outbound_address gives no value. A size of
    // zero or less becomes 0, because casting -1 to an unsigned 64-bit number would give an
    // enormous size. The active flag is carried along for collect_catalog_items, which receives
    // every version.
    model::TsVersion out;
    out.version_number = version.version_number;
    out.full_name = version.full_name;
    out.date_created = version.date_created;
    out.download_url = net::outbound_address(version.download_url).value_or(version.download_url);
    out.file_size = version.file_size > 0 ? static_cast<std::uint64_t>(version.file_size) : 0;
    out.is_active = version.is_active;
    return out;
}

bool has_active_version(TsPackage const& package)
{
    return std::ranges::any_of(package.versions, [](auto const& v) { return v.is_active; });
}

Result<std::vector<TsPackage>> fetch_packages(CatalogContext const& context, std::string_view community)
{
    // A community name that cannot be a path segment ends the call here, before a client is made
    // or a request sent.
    auto segment = TRY(nexus_path_segment(community));
    // A large community's list takes minutes to arrive: it is asked for
    // compressed and may take long as long as bytes keep coming.
    auto options = nexus_client_options(context);
    options.total_timeout = context.thunderstore_whole_limit;
    options.stall_limit = context.thunderstore_stall_limit;
    auto made = net::HttpClient::create(options);
    if (!made)
        return fail("创建 HTTP 客户端失败: {}", made.error());
    auto const& client = *made;
    auto const limit = context.thunderstore_answer_limit;
    net::HttpRequest request;
    request.url = fmt::format("{}/c/{}/api/v1/package/", net::thunderstore_url(context.endpoints), segment);
    request.headers = {{"Accept", "application/json"}};
    request.accept_gzip = true;
    // The limit is passed with its own message, so an answer that grows too large ends as a
    // failure and not as an ever larger string.
    auto sent = client.get_bounded(request, {limit, fmt::format("数据超过 {} 字节的上限", limit)});
    auto const status = sent.head.status;
    if (sent.status_refused)
        return fail("Thunderstore 返回 HTTP {}", net::reason_text(status));
    // A refused status was already answered above. What is left splits in two: transport failures,
    // or those with status 0, are worded as a failed request and name the community, while the
    // others are worded as unreadable data.
    if (sent.failure) {
        auto const& failure = *sent.failure;
        if (net::is_transport_failure(failure) || status == 0)
            return fail("请求 Thunderstore 失败（游戏标识 {}，可能不支持）: {}", community,
                net::transport_failure_text(net::kThunderstoreService, failure));
        return fail("解析 Thunderstore 数据失败: {}", failure.message);
    }
    auto body = std::move(sent.body);
    // This must come before the parse, otherwise an HTML page sent in place of the list would be
    // reported as malformed JSON.
    if (net::is_web_page_body(body))
        return fail_text(net::web_page_answer_text(net::kThunderstoreService));
    auto packages = json::read_text<std::vector<TsPackage>>(body);
    // The parsed packages own their strings, so nothing refers to the raw text any more.
    body = std::string();
    if (!packages)
        return fail("解析 Thunderstore 数据失败: {}", packages.error());
    // One active version is enough to keep a package, and its inactive versions stay in it.
    // Versions [inactive, active] are kept as both; [inactive] alone drops the package.
    std::erase_if(*packages, [](TsPackage const& p) { return !has_active_version(p); });
    return packages;
}

}

json::RecordCodec<TsPackageVersion> const& json_codec(json::Tag<TsPackageVersion>)
{
    static json::RecordCodec<TsPackageVersion> const codec {"TsPackageVersion",
        {
            json::field("description", &TsPackageVersion::description),
            json::field("icon", &TsPackageVersion::icon),
            json::field("version_number", &TsPackageVersion::version_number),
            json::field("download_url", &TsPackageVersion::download_url),
            json::field("downloads", &TsPackageVersion::downloads),
            json::field("file_size", &TsPackageVersion::file_size),
            json::field("date_created", &TsPackageVersion::date_created),
            json::field("is_active", &TsPackageVersion::is_active),
            json::field("full_name", &TsPackageVersion::full_name),
        }};
    return codec;
}

json::RecordCodec<TsPackage> const& json_codec(json::Tag<TsPackage>)
{
    // The codec is built on first use and shared afterwards. Only name, owner and date_updated are
    // marked required; the first two form the card's id and the third drives the "new" sort.
    static json::RecordCodec<TsPackage> const codec {"TsPackage",
        {
            json::field("name", &TsPackage::name).required(),
            json::field("owner", &TsPackage::owner).required(),
            json::field("package_url", &TsPackage::package_url),
            json::field("date_updated", &TsPackage::date_updated).required(),
            json::field("rating_score", &TsPackage::rating_score),
            json::field("is_deprecated", &TsPackage::is_deprecated),
            json::field("categories", &TsPackage::categories),
            json::field("versions", &TsPackage::versions),
        }};
    return codec;
}

std::optional<TsPackageList> ThunderstoreCache::fresh(std::string_view community) const
{
    std::lock_guard lock(m_mutex);
    // A different community counts as a miss even when the stored list is recent, since there is
    // room for just one.
    if (!m_packages || !m_community || *m_community != community)
        return std::nullopt;
    // The cast drops the fraction, so an age of 599.9 seconds counts as 599 and is still fresh,
    // while 600 is not. That makes the limit of 599 a full 600 seconds.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(m_clock.steady_now() - m_fetched_at).count();
    if (age > kThunderstoreFreshSeconds)
        return std::nullopt;
    // The caller gets its own reference, so the list stays alive for it even if store replaces the
    // cached one meanwhile.
    return m_packages;
}

void ThunderstoreCache::store(std::string community, TsPackageList packages)
{
    auto now = m_clock.steady_now();
    // Community, time and list change under one lock, so fresh cannot pair one community's name
    // with another's packages.
    std::lock_guard lock(m_mutex);
    m_community = std::move(community);
    m_fetched_at = now;
    m_packages = std::move(packages);
}

ThunderstoreCache& thunderstore_cache()
{
    // The cache keeps a reference to the clock. Statics are destroyed in reverse order of
    // construction, so the clock has to be declared first to outlive it.
    static SystemClock const clock;
    static ThunderstoreCache cache(clock);
    return cache;
}

Result<TsPackageList> thunderstore_packages(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view community, bool force_refresh)
{
    if (!force_refresh) {
        if (auto cached = cache.fresh(community))
            return *cached;
    }
    // A failed fetch returns here without touching the cache, so a failed forced refresh leaves
    // the earlier list in place. No lock is held meanwhile: two callers that both miss each
    // download, and the later store wins.
    auto packages = TRY(fetch_packages(context, community));
    auto fetched = std::make_shared<TsCommunity const>(
        thunderstore_community(std::move(packages), net::thunderstore_url(context.endpoints), community));
    cache.store(std::string(community), fetched);
    return TsPackageList(fetched);
}

model::CatalogMod thunderstore_card(TsPackage const& package, std::string_view site, std::string_view community)
{
    // The caller must make sure there is a version, as front() on an empty list is undefined.
    // Description, icon, downloads, size and version number come from this first entry alone;
    // rating, categories and date belong to the package.
    auto const& version = package.versions.front();
    model::CatalogMod card;
    // find_thunderstore_package matches this exact form, so the two must change together.
    card.id = package.owner + "/" + package.name;
    card.source = "thunderstore";
    card.name = package.name;
    card.owner = package.owner;
    card.summary = version.description;
    card.icon_url = version.icon;
    if (package.package_url && !package.package_url->empty())
        card.page_url = *package.package_url;
    else
        card.page_url = fmt::format("{}/c/{}/p/{}/{}/", site, net::encode_path_segment(community),
            net::encode_path_segment(package.owner), net::encode_path_segment(package.name));
    card.downloads = version.downloads;
    card.rating = package.rating_score;
    card.file_size = version.file_size > 0 ? static_cast<std::uint64_t>(version.file_size) : 0;
    card.version = version.version_number;
    card.categories = package.categories;
    card.updated_at = package.date_updated;
    return card;
}

TsCommunity thunderstore_community(std::vector<TsPackage> packages, std::string_view site, std::string_view community)
{
    TsCommunity out;
    out.packages = std::move(packages);
    for (auto const& package : out.packages) {
        // Deprecated packages get no card but stay in packages, so their files can still be looked
        // up by key. The empty check protects front() in thunderstore_card.
        if (package.is_deprecated || package.versions.empty())
            continue;
        // Card and search text are added as a pair, so one index serves both lists. It does not
        // serve packages: if the second of three is deprecated, cards[1] describes packages[2].
        out.cards.push_back(thunderstore_card(package, site, community));
        out.search_texts.push_back(model::catalog_search_text(out.cards.back()));
    }
    return out;
}

std::vector<model::CatalogMod> TsSortedCards::cards() const
{
    std::vector<model::CatalogMod> out;
    out.reserve(order.size());
    // Positions are only meaningful for the community held beside them. Each card is copied, so
    // the result does not depend on the shared list.
    for (auto position : order)
        out.push_back(community->cards[position]);
    return out;
}

Result<TsSortedCards> thunderstore_catalog_page(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view community, std::string_view sort, bool force_refresh)
{
    TsSortedCards sorted;
    sorted.community = TRY(thunderstore_packages(context, cache, community, force_refresh));
    auto const& cards = sorted.community->cards;
    sorted.order.resize(cards.size());
    // The order starts as 0, 1, 2 and so on, the service's own order, which the stable sorts below
    // keep between equal cards.
    for (std::size_t i = 0; i < cards.size(); ++i)
        sorted.order[i] = i;
    if (sort == "new") {
        // The date comes from the text date_updated, so newest first relies on text order
        // following time order.
        std::ranges::stable_sort(sorted.order,
            [&](std::size_t a, std::size_t b) { return cards[a].updated_at > cards[b].updated_at; });
    } else {
        // Any sort name other than "new" ends up here. Downloads and ratings of (10, 1), (10, 5)
        // and (7, 9) give the order 1, 0, 2.
        std::ranges::stable_sort(sorted.order, [&](std::size_t a, std::size_t b) {
            if (cards[a].downloads != cards[b].downloads)
                return cards[a].downloads > cards[b].downloads;
            return cards[a].rating > cards[b].rating;
        });
    }
    return sorted;
}

Result<std::vector<model::CatalogFile>> find_thunderstore_package(CatalogContext const& context,
    ThunderstoreCache& cache, std::string_view community, std::string_view package_key)
{
    auto packages = TRY(thunderstore_packages(context, cache, community, false));
    auto found = std::ranges::find_if(packages->packages, [&](TsPackage const& p) {
        // The length is compared first, which keeps the index of the slash in range and stops
        // owner and name from overlapping. For owner "A-B" and name "C" the key has 3 + 1 + 1 = 5
        // characters with the slash at index 3.
        return package_key.size() == p.owner.size() + 1 + p.name.size() && package_key.starts_with(p.owner)
            && package_key[p.owner.size()] == '/' && package_key.ends_with(p.name);
    });
    if (found == packages->packages.end())
        return fail_text(kThunderstorePackageMissingText);
    std::vector<model::TsVersion> versions;
    versions.reserve(found->versions.size());
    for (auto const& version : found->versions)
        versions.push_back(file_version(version));
    auto files = model::collect_catalog_items(versions);
    // An empty result is returned as an empty list, not as an error, and front() needs this guard.
    if (!files.empty()) {
        files.front().is_primary = true;
        files.front().category = "最新版本";
    }
    return files;
}

}
