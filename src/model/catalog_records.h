#pragma once

// Records of the online catalogue, the same whatever source filled them: a
// catalogue card (`CatalogMod`), one downloadable file of a mod
// (`CatalogFile`), one page of cards (`CatalogPage`), a game of the Nexus Mods
// catalogue (`CatalogGame`), the result of an API-key check (`NexusKeyCheck`),
// and one version of a Thunderstore package as the service lists it
// (`TsVersion`). Their JSON forms write every key in table order and nothing as
// null; only `mods` of a `CatalogGame` is left out when there is no count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace korvel::model {

struct TsVersion {
    std::string version_number;
    std::string full_name;
    std::string date_created;
    std::string download_url;
    std::uint64_t file_size = 0;
    bool is_active = false;

    bool operator==(TsVersion const&) const = default;
};

struct CatalogFile {
    std::string id;
    std::string name;
    std::string version;
    std::string category;
    std::string uploaded_at;
    // Empty when the address is resolved separately (always for Nexus Mods).
    std::string download_url;
    std::uint64_t size = 0;
    bool is_primary = false;

    bool operator==(CatalogFile const&) const = default;
};

struct CatalogMod {
    std::string name;
    std::string summary;
    std::string owner;
    std::string id;
    // "nexus" or "thunderstore".
    std::string source;
    std::string icon_url;
    std::string page_url;
    std::int64_t downloads = 0;
    std::int64_t rating = 0;
    std::uint64_t file_size = 0;
    std::string version;
    std::vector<std::string> categories;
    bool deprecated = false;
    std::string updated_at;

    bool operator==(CatalogMod const&) const = default;
};

struct CatalogPage {
    std::vector<CatalogMod> mods;
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
    bool has_more = false;
    // "graphql" or "thunderstore".
    std::string engine;

    bool operator==(CatalogPage const&) const = default;
};

// Whether cards follow this page: the requested offset plus the requested
// page size is less than the number of all matches.
bool catalog_page_has_more(std::uint64_t offset, std::uint64_t page_size, std::uint64_t total);

struct CatalogGame {
    std::string domain;
    std::string name;
    std::optional<std::int64_t> mods;

    bool operator==(CatalogGame const&) const = default;
};

struct NexusKeyCheck {
    bool valid = false;
    std::int64_t user_id = 0;
    std::string user_name;
    bool is_premium = false;

    bool operator==(NexusKeyCheck const&) const = default;
};

json::RecordCodec<TsVersion> const& json_codec(json::Tag<TsVersion>);
json::RecordCodec<CatalogFile> const& json_codec(json::Tag<CatalogFile>);
json::RecordCodec<CatalogMod> const& json_codec(json::Tag<CatalogMod>);
json::RecordCodec<CatalogPage> const& json_codec(json::Tag<CatalogPage>);
json::RecordCodec<CatalogGame> const& json_codec(json::Tag<CatalogGame>);
json::RecordCodec<NexusKeyCheck> const& json_codec(json::Tag<NexusKeyCheck>);

}
