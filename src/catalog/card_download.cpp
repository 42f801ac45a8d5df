/*
 * Turns a card's source, game and mod into one download address, or into the reason why there is
 * none. resolve_card_download_url picks the route by source: Nexus goes from key to file list to
 * link, while Thunderstore uses the package cache or, without a community, asks the site. Each
 * route stops at its first failing step and returns that outcome, which card_download_error_text
 * can put into words.
 */
#include "catalog/card_download.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "catalog/nexus_client.h"
#include "net/outbound_address.h"
#include "catalog/nexus_downloads.h"
#include "catalog/nexus_mods.h"
#include "catalog/thunderstore.h"

namespace korvel::catalog {

// One overload per outcome: a new alternative in CardDownloadFailure will not compile until it has
// a text here.
std::string card_download_error_text(CardDownloadFailure const& failure)
{
    struct Text {
        std::string operator()(MissingApiKey const&) const { return kCardMissingKeyText; }
        std::string operator()(NeedsWebAuthorization const&) const { return kCardNeedsAuthorizationText; }
        std::string operator()(Failed const& failed) const { return failed.error; }
    };
    return std::visit(Text {}, failure);
}

namespace {

// Each step needs the one before it. The file list is fetched even when file_id is given, so a
// failed list ends the attempt in that case too.
CardDownloadResolution resolve_nexus_card(CatalogContext const& context, std::string_view game_domain,
    std::string_view mod_id, std::optional<std::string> const& file_id)
{
    auto key = require_nexus_api_key(context);
    if (!key)
        return MissingApiKey {};
    auto files = fetch_nexus_mod_files(context, *key, game_domain, mod_id);
    if (!files)
        return Failed {files.error()};
    // A given id is used without being looked up in the list; only a missing one falls back to the
    // default file.
    auto chosen = file_id ? file_id : default_file_id(*files);
    if (!chosen)
        return Failed {kNoFilesText};
    auto outcome = fetch_nexus_download_link(context, *key, game_domain, mod_id, *chosen);
    if (auto const* url = std::get_if<DownloadUrl>(&outcome))
        return *url;
    // Carries the chosen id rather than file_id, so the confirmation concerns the same file even
    // when it was picked by default.
    if (std::holds_alternative<LinkRefused>(outcome))
        return NeedsWebAuthorization {std::string(game_domain), std::string(mod_id), *chosen};
    return std::get<Failed>(outcome);
}

CardDownloadResolution resolve_thunderstore_card(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view community, std::string_view package_key, std::optional<std::string> const& file_id)
{
    auto files = find_thunderstore_package(context, cache, community, package_key);
    if (!files)
        return Failed {files.error()};
    auto url = pick_catalog_file_download(*files, file_id);
    if (!url)
        return Failed {url.error()};
    return DownloadUrl {*url};
}

// The package's latest version straight from the site. The two parts of the
// key are encoded as one path segment each, so a key holding "?" or ".." can
// only ever name a package.
CardDownloadResolution resolve_thunderstore_latest(CatalogContext const& context, std::string_view package_key)
{
    // Splits at the first slash: "Owner/Name" gives "Owner" and "Name", and any further slash
    // stays in the name part.
    auto slash = package_key.find('/');
    if (slash == std::string_view::npos)
        return Failed {kThunderstoreKeyFormatText};
    auto owner = nexus_path_segment(package_key.substr(0, slash));
    if (!owner)
        return Failed {owner.error()};
    auto name = nexus_path_segment(package_key.substr(slash + 1));
    if (!name)
        return Failed {name.error()};
    auto client = nexus_http_client(context);
    if (!client)
        return Failed {client.error()};
    auto url = fmt::format("{}/api/experimental/package/{}/{}/", net::thunderstore_url(context.endpoints), *owner, *name);
    auto answer = client->get_small(url, kCatalogAnswerLimit);
    if (!answer)
        return Failed {fmt::format("请求 Thunderstore 失败: {}", net::describe_failure(net::kThunderstoreService, answer.error()))};
    // Tested before parsing, so a web page sent in place of data gets its own message instead of a
    // JSON error.
    if (net::is_web_page_body(answer->second))
        return Failed {net::web_page_answer_text(net::kThunderstoreService)};
    auto value = json::parse(answer->second);
    if (!value)
        return Failed {fmt::format("解析 Thunderstore 数据失败: {}", value.error())};
    // Membership is tested before indexing because operator[] does not report a missing member.
    // The pointer refers into value, which must stay alive while it is used.
    auto const* latest = value->is_object() && value->contains("latest") ? &(*value)["latest"] : nullptr;
    if (latest && latest->is_object() && latest->contains("download_url")) {
        auto const& download = (*latest)["download_url"];
        // If outbound_address yields nothing, the address is used as the site gave it.
        if (download.is_string() && !download.get_ref<std::string const&>().empty())
            return DownloadUrl {net::outbound_address(download.get<std::string>()).value_or(download.get<std::string>())};
    }
    return Failed {kThunderstoreNoLatestText};
}

}

// For Thunderstore, game_domain holds the community and mod_id the "owner/name" key. An empty
// community selects the latest version, and file_id is then ignored.
CardDownloadResolution resolve_card_download_url(CatalogContext const& context, ThunderstoreCache& cache,
    std::string_view source, std::string_view game_domain, std::string_view mod_id,
    std::optional<std::string> const& file_id)
{
    if (source == "nexus")
        return resolve_nexus_card(context, game_domain, mod_id, file_id);
    if (source == "thunderstore") {
        if (game_domain.empty())
            return resolve_thunderstore_latest(context, mod_id);
        return resolve_thunderstore_card(context, cache, game_domain, mod_id, file_id);
    }
    return Failed {fmt::format("未知的模组来源: {}", source)};
}

CardDownloadResolution resolve_card_download_url(CatalogContext const& context, std::string_view source,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id)
{
    return resolve_card_download_url(context, thunderstore_cache(), source, game_domain, mod_id, file_id);
}

}
