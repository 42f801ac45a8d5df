#pragma once

// A mod's web page read as a desktop browser would, for the mod's title,
// description and picture, and that picture fetched into the private
// temporary folder so that it can become the imported mod's cover. Both
// fetchers block and answer nothing on any failure: the caller goes on
// without the data. Pages are cut at 3 MiB and pictures refused beyond
// 10 MiB while they are read, never after.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/file_layer.h"
#include "base/result.h"

namespace korvel::downloads {

inline constexpr char kPreviewImageFolderName[] = "mod-manager-images";
inline constexpr char kBrowserUserAgent[]
    = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
inline constexpr std::size_t kPageTextLimit = 3'145'728;
inline constexpr std::size_t kContainerWindow = 200'000;
inline constexpr std::size_t kShortestContainerText = 20;
inline constexpr std::size_t kLongestPageDescription = 1200;
inline constexpr std::uint64_t kPreviewImageLimit = 10'485'760;

struct PageMetadata {
    std::optional<std::string> title;
    std::optional<std::string> description;
    // As written in the page, not resolved against its address.
    std::optional<std::string> image;

    bool operator==(PageMetadata const&) const = default;
};

struct WebFetchOptions {
    // Trusted certificates instead of the system's (a private or test server).
    std::optional<std::filesystem::path> ca_file;
    // Holds the picture folder; the private temporary folder when unset.
    std::function<Result<std::filesystem::path>()> temp_root;
    // Names the picture files; the system clock when unset.
    Clock const* clock = nullptr;
    // Writes the picture files; the disk's own layer when unset.
    FileLayer* files = nullptr;
    // The configured services' origins (net::service_origins): fetched as
    // configured. Every other address must resolve to a public one.
    std::vector<std::string> service_origins;
    // "host:port:address" entries that stand in for name resolution.
    std::vector<std::string> resolve;
};

std::optional<PageMetadata> fetch_page_metadata(std::string const& page_url, WebFetchOptions const& options = {});

// The written file "<temp>/mod-manager-images/web-preview-<nanos>.<ext>".
// The page address goes along as Referer unless it is blank or holds a
// control character.
std::optional<std::filesystem::path> download_preview_image(std::string const& image_url,
    std::optional<std::string> const& page_url, WebFetchOptions const& options = {});

// The value of an attribute in the text of one tag, found only where an
// attribute name starts (so "data-name" is never read for "name"); an empty
// value answers nothing.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name);

// What a fetched page's text says; the fetcher's pure half.
PageMetadata scrape_page_metadata(std::string_view page_text);

// The picture's extension from its address, else from the answer's type.
std::string preview_image_extension(std::string_view image_url, std::optional<std::string> const& content_type);

}
