/*
 * Supplies the JSON tables of the catalogue records and works out whether another page of results
 * follows. Each table pairs keys with members, is built on the first call and is returned by
 * reference from then on. A page writes its cards through the CatalogMod table, so a key renamed
 * there changes in every page as well.
 */
#include "model/catalog_records.h"

namespace korvel::model {

// The first test also protects the second: the subtraction is unsigned and would wrap if offset
// passed total. With total 60 and page_size 20, offset 40 leaves 20, and 20 < 20 is false, so that
// page is the last; with total 61 it leaves 21 and more follows.
bool catalog_page_has_more(std::uint64_t offset, std::uint64_t page_size, std::uint64_t total)
{
    // Added without wrapping: an offset near the top of the range has nothing after it.
    return offset < total && page_size < total - offset;
}

// The keys are in snake case because they follow the service's own listing, unlike camel-case keys
// such as isPrimary below.
json::RecordCodec<TsVersion> const& json_codec(json::Tag<TsVersion>)
{
    static json::RecordCodec<TsVersion> const codec {"TsVersion",
        {
            json::field("version_number", &TsVersion::version_number),
            json::field("full_name", &TsVersion::full_name),
            json::field("date_created", &TsVersion::date_created),
            json::field("download_url", &TsVersion::download_url),
            json::field("file_size", &TsVersion::file_size),
            json::field("is_active", &TsVersion::is_active),
        }};
    return codec;
}

json::RecordCodec<CatalogFile> const& json_codec(json::Tag<CatalogFile>)
{
    static json::RecordCodec<CatalogFile> const codec {"CatalogFile",
        {
            json::field("id", &CatalogFile::id),
            json::field("name", &CatalogFile::name),
            json::field("version", &CatalogFile::version),
            json::field("size", &CatalogFile::size),
            json::field("category", &CatalogFile::category),
            json::field("isPrimary", &CatalogFile::is_primary),
            json::field("uploadedAt", &CatalogFile::uploaded_at),
            json::field("downloadUrl", &CatalogFile::download_url),
        }};
    return codec;
}

// Keys come out in the order of this table, not of the struct: id and source lead here, although
// the struct starts with name and summary.
json::RecordCodec<CatalogMod> const& json_codec(json::Tag<CatalogMod>)
{
    static json::RecordCodec<CatalogMod> const codec {"CatalogMod",
        {
            json::field("id", &CatalogMod::id),
            json::field("source", &CatalogMod::source),
            json::field("name", &CatalogMod::name),
            json::field("owner", &CatalogMod::owner),
            json::field("summary", &CatalogMod::summary),
            json::field("iconUrl", &CatalogMod::icon_url),
            json::field("pageUrl", &CatalogMod::page_url),
            json::field("downloads", &CatalogMod::downloads),
            json::field("rating", &CatalogMod::rating),
            json::field("fileSize", &CatalogMod::file_size),
            json::field("version", &CatalogMod::version),
            json::field("categories", &CatalogMod::categories),
            json::field("deprecated", &CatalogMod::deprecated),
            json::field("updatedAt", &CatalogMod::updated_at),
        }};
    return codec;
}

// hasMore is stored like any other field and not derived from offset and total, so whoever fills
// the page must set it, as catalog_page_has_more computes it.
json::RecordCodec<CatalogPage> const& json_codec(json::Tag<CatalogPage>)
{
    static json::RecordCodec<CatalogPage> const codec {"CatalogPage",
        {
            json::field("mods", &CatalogPage::mods),
            json::field("total", &CatalogPage::total),
            json::field("offset", &CatalogPage::offset),
            json::field("hasMore", &CatalogPage::has_more),
            json::field("engine", &CatalogPage::engine),
        }};
    return codec;
}

// An unknown count and a count of zero stay distinct: none drops the mods key, while 0 is written
// as 0.
json::RecordCodec<CatalogGame> const& json_codec(json::Tag<CatalogGame>)
{
    static json::RecordCodec<CatalogGame> const codec {"CatalogGame",
        {
            json::field("domain", &CatalogGame::domain),
            json::field("name", &CatalogGame::name),
            json::field("mods", &CatalogGame::mods).omit_when_none(),
        }};
    return codec;
}

json::RecordCodec<NexusKeyCheck> const& json_codec(json::Tag<NexusKeyCheck>)
{
    static json::RecordCodec<NexusKeyCheck> const codec {"NexusKeyCheck",
        {
            json::field("valid", &NexusKeyCheck::valid),
            json::field("userId", &NexusKeyCheck::user_id),
            json::field("userName", &NexusKeyCheck::user_name),
            json::field("isPremium", &NexusKeyCheck::is_premium),
        }};
    return codec;
}

}
