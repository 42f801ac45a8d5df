#pragma once

// Downloads in progress, kept apart from finished files: each writes into
// "<key>.part" in the folder "mod-manager-partial-downloads" beside the work
// folder, the key made from its address, so that a leftover never takes a
// name from a new download. A download that can resume (ranges, a length, a
// validator) keeps beside its partial file the record "<key>.json" (address,
// final address, length, validator, finished ranges), written atomically as
// ranges finish; the same download started again (same address, length and
// validator) goes on from it. Leftovers not resumed within 7 days are removed
// at start-up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/file_layer.h"
#include "base/json/json.h"
#include "base/result.h"

namespace korvel::platform {
struct Machine;
}

namespace korvel::downloads {

inline constexpr char kPartialFolderName[] = "mod-manager-partial-downloads";
inline constexpr std::chrono::hours kStalePartialAge {24 * 7};

// Bytes first..last of the file, both included, on disk.
struct PartialRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
json::RecordCodec<PartialRange> const& json_codec(json::Tag<PartialRange>);

struct PartialDownloadRecord {
    std::string url;
    std::string finalUrl;
    std::uint64_t length = 0;
    std::string validator;
    std::vector<PartialRange> finished;
};
json::RecordCodec<PartialDownloadRecord> const& json_codec(json::Tag<PartialDownloadRecord>);

// The key of an address: the first 32 hex digits of its SHA-256.
std::string partial_key(std::string_view url);

inline std::filesystem::path partial_file_path(std::filesystem::path const& folder, std::string const& key)
{
    return folder / (key + ".part");
}
inline std::filesystem::path partial_record_path(std::filesystem::path const& folder, std::string const& key)
{
    return folder / (key + ".json");
}

// The record, or none when there is none or it does not read.
std::optional<PartialDownloadRecord> read_partial_record(std::filesystem::path const& path);
Result<void> write_partial_record(FileLayer& files, std::filesystem::path const& path, PartialDownloadRecord const& record);

// Claims a key for this process's one download of it; a second download of
// the same address at the same time gets none and keeps apart.
class PartialClaim {
public:
    static std::optional<PartialClaim> take(std::string key);
    PartialClaim(PartialClaim&& other) noexcept;
    PartialClaim& operator=(PartialClaim&&) = delete;
    ~PartialClaim();
    std::string const& key() const { return m_key; }

private:
    explicit PartialClaim(std::string key)
        : m_key(std::move(key))
    {
    }
    std::string m_key;
};

// Removes every entry of `folder` last changed longer than `max_age` ago;
// answers how many went.
std::size_t sweep_stale_partial_downloads(
    FileLayer& files, std::filesystem::path const& folder, Clock const& clock, std::chrono::nanoseconds max_age);

// The start-up sweep of the machine's partial downloads (7 days).
void sweep_stale_partial_downloads(platform::Machine const& machine);

}
