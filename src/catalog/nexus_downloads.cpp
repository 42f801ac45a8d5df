/*
 * Turns a mod's file into a download address, or a mod into the address of its web page.
 * resolve_nexus_file_link lists the files and chooses one, then fetch_nexus_download_link asks for
 * its address; resolve_nxm_download goes straight to the second step, since its caller names the
 * file. The outcome keeps a refusal apart from other failures until resolve_nexus_file_download or
 * resolve_nxm_download gives it a text of its own. pick_catalog_file_download sends nothing, as
 * its files already carry their addresses.
 */
#include "catalog/nexus_downloads.h"

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "catalog/nexus_mods.h"
#include "net/outbound_address.h"

namespace korvel::catalog {

std::optional<std::string> default_file_id(std::vector<model::CatalogFile> const& files)
{
    for (auto const& file : files)
        if (file.is_primary)
            return file.id;
    // This test must stay before front(), which is undefined on an empty vector.
    if (files.empty())
        return std::nullopt;
    return files.front().id;
}

json::RecordCodec<NexusDownloadLink> const& json_codec(json::Tag<NexusDownloadLink>)
{
    static json::RecordCodec<NexusDownloadLink> const codec {"NexusDownloadLink",
        {
            json::field("URI", &NexusDownloadLink::uri),
        }};
    return codec;
}

// An unfit value is dropped whole, not repaired: " aB-9_ " gives "aB-9_", but "a&b=1" gives none,
// so a value cannot add a parameter of its own to the address.
std::optional<std::string> accepted_nxm_value(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    auto text = trim_text(*value);
    if (text.empty())
        return std::nullopt;
    for (unsigned char c : text) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return std::nullopt;
    }
    return text;
}

NexusLinkOutcome fetch_nexus_download_link(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::string_view file_id,
    std::optional<std::string> const& nxm_key, std::optional<std::string> const& nxm_expires)
{
    auto domain = nexus_path_segment(game_domain);
    auto mod = nexus_path_segment(mod_id);
    auto file = nexus_path_segment(file_id);
    // The three pieces are checked before anything is sent, and the first bad one in this order
    // gives the error.
    for (auto const* piece : {&domain, &mod, &file})
        if (!*piece)
            return Failed {piece->error()};
    // The accepted characters need no encoding.
    std::vector<std::string> query;
    if (auto key = accepted_nxm_value(nxm_key))
        query.push_back("key=" + *key);
    if (auto expires = accepted_nxm_value(nxm_expires))
        query.push_back("expires=" + *expires);
    auto url = fmt::format("{}/games/{}/mods/{}/files/{}/download_link.json", net::nexus_rest_url(context.endpoints),
        *domain, *mod, *file);
    // Either value may be missing on its own, so the separator depends on the position: expires
    // alone is joined with "?", but after a key with "&".
    for (std::size_t i = 0; i < query.size(); ++i)
        url += (i == 0 ? "?" : "&") + query[i];

    auto answer = send_nexus_get(context, api_key, url);
    if (!answer)
        return Failed {answer.error()};
    // This comes before the general status check, which would turn a refusal into Failed and lose
    // the callers' own texts.
    if (answer->status == 401 || answer->status == 403)
        return LinkRefused {};
    if (answer->status < 200 || answer->status > 299)
        return Failed {nexus_status_text(answer->status)};
    auto links = read_nexus_body<std::vector<NexusDownloadLink>>(*answer, "解析 Nexus 下载地址失败: ");
    if (!links)
        return Failed {links.error()};
    // Only the first address counts: the service lists its preferred server first.
    if (links->empty() || links->front().uri.empty())
        return Failed {kNoLinkText};
    // The service writes blanks and non-ASCII letters of a file name as they are.
    auto const& uri = links->front().uri;
    // If outbound_address yields nothing, the address is handed on as received.
    return DownloadUrl {net::outbound_address(uri).value_or(uri)};
}

NexusLinkOutcome resolve_nexus_file_link(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id)
{
    auto files = fetch_nexus_mod_files(context, api_key, game_domain, mod_id);
    if (!files)
        return Failed {files.error()};
    // A given id is not checked against the list; an unknown one goes to the service as it is.
    // Failed with kNoFilesText comes only from a missing id together with an empty list.
    auto chosen = file_id ? file_id : default_file_id(*files);
    if (!chosen)
        return Failed {kNoFilesText};
    return fetch_nexus_download_link(context, api_key, game_domain, mod_id, *chosen);
}

Result<std::string> resolve_nexus_file_download(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id, std::optional<std::string> const& file_id)
{
    auto outcome = resolve_nexus_file_link(context, api_key, game_domain, mod_id, file_id);
    if (auto const* url = std::get_if<DownloadUrl>(&outcome))
        return url->url;
    if (std::holds_alternative<LinkRefused>(outcome))
        return fail_text(kDirectLinkRefusedText);
    // Only Failed is left once the other two alternatives are ruled out, so this get finds its
    // type.
    return fail_text(std::get<Failed>(outcome).error);
}

CardDownloadResolution resolve_nxm_download(CatalogContext const& context, std::string_view game_domain,
    std::string_view mod_id, std::string_view file_id, std::optional<std::string> const& nxm_key,
    std::optional<std::string> const& nxm_expires)
{
    // The stored key is needed beside the link's own values, and without it the call ends before
    // any request.
    auto key = require_nexus_api_key(context);
    if (!key)
        return MissingApiKey {};
    auto outcome = fetch_nexus_download_link(context, *key, game_domain, mod_id, file_id, nxm_key, nxm_expires);
    if (auto const* url = std::get_if<DownloadUrl>(&outcome))
        return *url;
    if (std::holds_alternative<LinkRefused>(outcome))
        return Failed {kNxmAuthorizationRefusedText};
    return std::get<Failed>(outcome);
}

Result<std::string> nexus_file_page_url(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view mod_id)
{
    auto files = TRY(fetch_nexus_mod_files(context, api_key, game_domain, mod_id));
    auto domain = TRY(nexus_path_segment(game_domain));
    auto mod = TRY(nexus_path_segment(mod_id));
    auto page = fmt::format("{}/{}/mods/{}", net::nexus_web_url(context.endpoints), domain, mod);
    std::vector<net::QueryParam> query {{"tab", "files"}};
    // A mod without files still gets its page, with tab=files and no file_id.
    if (auto id = default_file_id(files))
        query.push_back({"file_id", *id});
    return net::with_query(page, query);
}

Result<std::string> pick_catalog_file_download(std::vector<model::CatalogFile> const& files,
    std::optional<std::string> const& file_id)
{
    auto wanted = file_id ? file_id : default_file_id(files);
    if (!wanted)
        return fail_text(kNoFilesText);
    for (auto const& file : files) {
        if (file.id != *wanted)
            continue;
        // Only the first file of that id is looked at.
        if (file.download_url.empty())
            break;
        return file.download_url;
    }
    // Reached both when no file has the wanted id and when the first one that has it carries no
    // address.
    return fail_text(kNoAddressForFileText);
}

}
