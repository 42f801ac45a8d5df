/*
 * Reads mods, files and single mod records from the Nexus Mods REST interface and reduces them to
 * the catalogue's own records. Codecs describe the JSON records; each fetch function turns its
 * arguments into path segments, sends the request, then filters and converts what came back. The
 * conversions are plain functions without shared state, so they work on any record, fetched or
 * not. A failure at any step ends the fetch and is returned in place of a partial list.
 */
#include "catalog/nexus_mods.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text/markup.h"
#include "base/text/unicode.h"

namespace korvel::catalog {

// The Tag argument carries no data and only selects the overload for the record type. The codec is
// a function-local static, built once on first use, so the returned reference stays valid.
json::RecordCodec<NexusUser> const& json_codec(json::Tag<NexusUser>)
{
    static json::RecordCodec<NexusUser> const codec {"NexusUser",
        {
            json::field("name", &NexusUser::name),
        }};
    return codec;
}

// The strings are the member names in the service's JSON and must keep its spelling, even if a C++
// field is renamed.
json::RecordCodec<NexusMod> const& json_codec(json::Tag<NexusMod>)
{
    static json::RecordCodec<NexusMod> const codec {"NexusMod",
        {
            json::field("mod_id", &NexusMod::mod_id),
            json::field("name", &NexusMod::name),
            json::field("summary", &NexusMod::summary),
            json::field("description", &NexusMod::description),
            json::field("picture_url", &NexusMod::picture_url),
            json::field("endorsement_count", &NexusMod::endorsement_count),
            json::field("mod_downloads", &NexusMod::mod_downloads),
            json::field("total_downloads", &NexusMod::total_downloads),
            json::field("user", &NexusMod::user),
            json::field("category_id", &NexusMod::category_id),
            json::field("updated_timestamp", &NexusMod::updated_timestamp),
            json::field("created_timestamp", &NexusMod::created_timestamp),
            json::field("available", &NexusMod::available),
            json::field("version", &NexusMod::version),
        }};
    return codec;
}

json::RecordCodec<NexusFile> const& json_codec(json::Tag<NexusFile>)
{
    static json::RecordCodec<NexusFile> const codec {"NexusFile",
        {
            json::field("file_id", &NexusFile::file_id),
            json::field("name", &NexusFile::name),
            json::field("category_id", &NexusFile::category_id),
            json::field("version", &NexusFile::version),
            json::field("is_primary", &NexusFile::is_primary),
            json::field("size_kb", &NexusFile::size_kb),
            json::field("size", &NexusFile::size),
            json::field("uploaded_timestamp", &NexusFile::uploaded_timestamp),
        }};
    return codec;
}

// The service wraps the file list in an object, so this record exists only to reach the files
// member.
json::RecordCodec<NexusFilesResponse> const& json_codec(json::Tag<NexusFilesResponse>)
{
    static json::RecordCodec<NexusFilesResponse> const codec {"NexusFilesResponse",
        {
            json::field("files", &NexusFilesResponse::files),
        }};
    return codec;
}

std::string_view nexus_list_name(std::string_view sort)
{
    return sort == "new" ? "latest_added.json" : "trending.json";
}

// The domain goes into the page address as it stands, so the caller must pass it already encoded
// as a path segment.
model::CatalogMod nexus_mod_card(NexusMod const& mod, std::string_view web_url, std::string_view encoded_domain)
{
    model::CatalogMod card;
    card.id = fmt::format("{}", mod.mod_id);
    card.source = "nexus";
    card.name = mod.name;
    // The user may be absent, in which case the owner is left empty.
    card.owner = mod.user ? mod.user->name : std::string();
    card.summary = mod.summary;
    card.icon_url = mod.picture_url;
    card.page_url = fmt::format("{}/{}/mods/{}", web_url, encoded_domain, mod.mod_id);
    // total_downloads is used only when mod_downloads is 0 or less: 0 and 1500 give 1500, while
    // 300 and 1500 give 300.
    card.downloads = mod.mod_downloads > 0 ? mod.mod_downloads : mod.total_downloads;
    card.rating = mod.endorsement_count;
    card.version = mod.version;
    // A mod without an update time shows its creation time.
    card.updated_at = unix_seconds_to_iso8601(mod.updated_timestamp > 0 ? mod.updated_timestamp : mod.created_timestamp);
    return card;
}

// The views point at literals and never dangle. Category 6 does not arrive from
// nexus_catalog_file, which refuses it first; unknown numbers share the default label.
std::string_view nexus_file_category_label(std::int64_t category_id)
{
    switch (category_id) {
    case 1:
        return "主文件";
    case 2:
        return "更新文件";
    case 3:
        return "可选文件";
    case 4:
        return "旧版本";
    case 5:
        return "杂项";
    default:
        return "其他";
    }
}

std::optional<model::CatalogFile> nexus_catalog_file(NexusFile const& file)
{
    // Category 6 holds files the author took down.
    if (file.file_id <= 0 || file.category_id == 6)
        return std::nullopt;
    model::CatalogFile out;
    out.id = fmt::format("{}", file.file_id);
    out.name = file.name;
    out.version = file.version;
    // size_kb wins unless it is 0. Both are kilobytes, so 2048 becomes 2097152 bytes; the division
    // in the check below tests for overflow before multiplying.
    auto kilobytes = file.size_kb != 0 ? file.size_kb : file.size;
    // A size past 2^54 KB is no real file; it saturates instead of wrapping.
    out.size = kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
    out.category = std::string(nexus_file_category_label(file.category_id));
    out.is_primary = file.is_primary;
    out.uploaded_at = unix_seconds_to_iso8601(file.uploaded_timestamp);
    return out;
}

// Orders by three keys in turn: primary flag, length of the time text, then the text itself. The
// sort is stable, so files equal in all three stay in the service's order.
void sort_catalog_files(std::vector<model::CatalogFile>& files)
{
    // The ISO texts compare in time order once a longer (five-digit) year
    // counts as later; an empty one sorts last.
    std::stable_sort(files.begin(), files.end(), [](model::CatalogFile const& a, model::CatalogFile const& b) {
        if (a.is_primary != b.is_primary)
            return a.is_primary;
        // Plain text order would put year 10000 before 9999, because "1" is less than "9";
        // comparing lengths first avoids that. An empty time is the shortest and so ends up last
        // within its group.
        if (a.uploaded_at.size() != b.uploaded_at.size())
            return a.uploaded_at.size() > b.uploaded_at.size();
        // The comparison must stay strict: with >= two equal files would each come before the
        // other, which std::stable_sort does not allow.
        return a.uploaded_at > b.uploaded_at;
    });
}

std::optional<std::string> nexus_description_text(std::string_view description)
{
    auto text = trim_text(description);
    if (text.empty())
        return std::nullopt;
    // Whole blocks go before the tags are stripped, because strip_bbcode_tags could take away the
    // very markers by which the blocks are found.
    text = strip_delimited_blocks(text, "[code]", "[/code]");
    text = strip_delimited_blocks(text, "[spoiler]", "[/spoiler]");
    // Here the delimiters enclose only the opening tag, not the sized text: "[size=4]Hi[/size]"
    // keeps "Hi", and the closing tag is left for strip_bbcode_tags.
    text = strip_delimited_blocks(text, "[size=", "]");
    text = html_to_text(text);
    text = strip_bbcode_tags(text);
    text = tidy_text_lines(text);
    // Checked a second time, since a description made only of a code block has nothing left by
    // now.
    if (text.empty())
        return std::nullopt;
    // The cut comes last, so the limit applies to readable text and not to markup.
    return truncate_with_ellipsis(text, kNexusDescriptionMaxChars);
}

Result<std::vector<model::CatalogMod>> fetch_nexus_mod_lists(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view sort)
{
    // The encoded domain serves twice, in the request path and in the page address of each card.
    auto domain = TRY(nexus_path_segment(game_domain));
    auto mods = TRY(nexus_rest_get<std::vector<NexusMod>>(context, api_key,
        fmt::format("/games/{}/mods/{}", domain, nexus_list_name(sort))));
    auto web = net::nexus_web_url(context.endpoints);
    std::vector<model::CatalogMod> cards;
    for (auto const& mod : mods)
        if (mod.mod_id > 0 && mod.available)
            cards.push_back(nexus_mod_card(mod, web, domain));
    return cards;
}

Result<std::vector<model::CatalogFile>> fetch_nexus_mod_files(CatalogContext const& context,
    std::string_view api_key, std::string_view game_domain, std::string_view mod_id)
{
    auto domain = TRY(nexus_path_segment(game_domain));
    auto mod = TRY(nexus_path_segment(mod_id));
    // Both segments are already encoded, so nothing in them can add a path level to the address.
    auto answer = TRY(nexus_rest_get<NexusFilesResponse>(context, api_key,
        fmt::format("/games/{}/mods/{}/files.json", domain, mod)));
    std::vector<model::CatalogFile> files;
    for (auto const& file : answer.files)
        if (auto listed = nexus_catalog_file(file))
            files.push_back(std::move(*listed));
    // Sorted after filtering, so callers that take the first entry get a primary file whenever a
    // listed one exists.
    sort_catalog_files(files);
    return files;
}

Result<NexusModInfo> fetch_nexus_mod_info(CatalogContext const& context, std::string_view game_domain,
    std::string_view mod_id)
{
    // The key is required first, so without one the call fails before any request is sent.
    auto key = TRY(require_nexus_api_key(context));
    auto domain = TRY(nexus_path_segment(game_domain));
    auto id = TRY(nexus_path_segment(mod_id));
    auto mod = TRY(nexus_rest_get<NexusMod>(context, key, fmt::format("/games/{}/mods/{}.json", domain, id)));
    NexusModInfo info;
    info.name = trimmed_or_none(mod.name);
    info.summary = trimmed_or_none(mod.summary);
    info.picture_url = trimmed_or_none(mod.picture_url);
    // Takes the raw description, which nexus_description_text trims itself; the other three texts
    // only need trimming.
    info.description = nexus_description_text(mod.description);
    return info;
}

}
