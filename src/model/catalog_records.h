#pragma once

// Records of the online catalogue: one version of a Thunderstore package, one
// downloadable file of a catalogue mod, one catalogue card.

#include <cstdint>
#include <string>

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
    std::string download_url;
    std::uint64_t size = 0;
    bool is_primary = false;

    bool operator==(CatalogFile const&) const = default;
};

struct CatalogMod {
    std::string name;
    std::string summary;
    std::string owner;

    bool operator==(CatalogMod const&) const = default;
};

}
