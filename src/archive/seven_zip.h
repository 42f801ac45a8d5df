#pragma once

// The external archivers: 7-Zip for what no in-process reader takes, and unar
// for RAR, which Debian's 7-Zip cannot read. Each run lists the archive first
// and refuses unsafe names and links, extracts into a private work folder,
// and only then moves the tree into the target.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "base/result.h"

namespace korvel::archive {

// 7zz, 7z, 7za and 7zr as found through PATH, in that order; only absolute
// PATH entries are searched, never the working folder.
std::vector<std::filesystem::path> find_seven_zip(platform::Environment const& environment);
std::optional<std::filesystem::path> find_unar(platform::Environment const& environment);
std::optional<std::filesystem::path> find_lsar(platform::Environment const& environment);

struct ListedEntry {
    std::string path;
    bool directory = false;
    // A link, device, FIFO or socket.
    bool special = false;
    std::uint64_t size = 0;
    // The compression method as the listing names it ("LZMA2:24", "04F71101").
    std::string method;
};

// Whether the tool is the only road or comes after the in-process reader
// failed: then it counts only when it lists files and writes them as listed,
// so that a broken archive never ends as an empty success.
enum class ToolRoad {
    Only,
    AfterReader,
};

// The entries of a "7z l -slt" listing.
Result<std::vector<ListedEntry>> parse_seven_zip_listing(std::string_view output);
// The entries of an "lsar -j" listing.
Result<std::vector<ListedEntry>> parse_lsar_listing(std::string_view output);

// A link in the listing is left out and said (in the report's skipped
// names), as the in-process roads do, unless every entry is asked for.
Result<void> extract_with_seven_zip(std::filesystem::path const& archive, std::filesystem::path const& target,
    ExtractSetup const& setup, ToolRoad road = ToolRoad::Only);
Result<void> extract_with_unar(std::filesystem::path const& archive, std::filesystem::path const& target,
    ExtractSetup const& setup, ToolRoad road = ToolRoad::Only);

}
