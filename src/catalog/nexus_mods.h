#pragma once

// The three reads of the Nexus Mods REST interface that fill the catalogue:
// a game's trending or latest mods as cards, one mod's files (primary first,
// newest first), and one mod reduced to four texts with its description as
// plain text.
//
// The service's records are read strictly: unlisted members are passed over,
// but a member given twice, a null (but for `user`), a fraction where a whole
// number belongs or a value out of range makes the whole answer unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "catalog/nexus_client.h"
#include "model/catalog_records.h"

namespace korvel::catalog {

struct NexusUser {
    std::string name;
};

struct NexusMod {
    std::int64_t mod_id = 0;
    std::string name;
    std::string summary;
    std::string description;
    std::string picture_url;
    std::int64_t endorsement_count = 0;
    std::int64_t mod_downloads = 0;
    std::int64_t total_downloads = 0;
    std::optional<NexusUser> user;
    std::int64_t category_id = 0;
    double updated_timestamp = 0;
    double created_timestamp = 0;
    bool available = false;
    std::string version;
};

struct NexusFile {
    std::int64_t file_id = 0;
    std::string name;
    std::int64_t category_id = 0;
    std::string version;
    bool is_primary = false;
    std::uint64_t size_kb = 0;
    // Kilobytes as well, despite its name.
    std::uint64_t size = 0;
    double uploaded_timestamp = 0;
};

struct NexusFilesResponse {
    std::vector<NexusFile> files;
};

json::RecordCodec<NexusUser> const& json_codec(json::Tag<NexusUser>);
json::RecordCodec<NexusMod> const& json_codec(json::Tag<NexusMod>);
json::RecordCodec<NexusFile> const& json_codec(json::Tag<NexusFile>);
json::RecordCodec<NexusFilesResponse> const& json_codec(json::Tag<NexusFilesResponse>);

// A mod reduced for the browse view and the assistant; each text absent when blank.
struct NexusModInfo {
    std::optional<std::string> name;
    std::optional<std::string> summary;
    std::optional<std::string> picture_url;
    std::optional<std::string> description;

    bool operator==(NexusModInfo const&) const = default;
};

inline constexpr std::size_t kNexusDescriptionMaxChars = 4000;

// "latest_added.json" for the sort "new" exactly, "trending.json" for any other.
std::string_view nexus_list_name(std::string_view sort);
// The card of a listed mod; its page is the site's /{domain}/mods/{id}.
model::CatalogMod nexus_mod_card(NexusMod const& mod, std::string_view web_url, std::string_view encoded_domain);
// The file record, or none for a file that is not listed (id 0 or less, category 6).
std::optional<model::CatalogFile> nexus_catalog_file(NexusFile const& file);
// "主文件", "更新文件", "可选文件", "旧版本", "杂项", else "其他".
std::string_view nexus_file_category_label(std::int64_t category_id);
// Primary files first, then newest first; a file without a time after those
// with one; equal files keep their order.
void sort_catalog_files(std::vector<model::CatalogFile>& files);
// The plain text of a description (BBCode with HTML), cut to 4000
// characters plus "…"; none when nothing is left.
std::optional<std::string> nexus_description_text(std::string_view description);

Result<std::vector<model::CatalogMod>> fetch_nexus_mod_lists(CatalogContext const& context, std::string_view api_key,
    std::string_view game_domain, std::string_view sort);
Result<std::vector<model::CatalogFile>> fetch_nexus_mod_files(CatalogContext const& context,
    std::string_view api_key, std::string_view game_domain, std::string_view mod_id);
// Takes the stored key itself.
Result<NexusModInfo> fetch_nexus_mod_info(CatalogContext const& context, std::string_view game_domain,
    std::string_view mod_id);

}
