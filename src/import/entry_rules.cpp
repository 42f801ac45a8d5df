#include "import/entry_rules.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "storage/file_classes.h"
#include "storage/fs_helpers.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kNonUnitFolders {"doc", "docs", "pic", "pics", "image", "images", "cover",
    "covers", "readme", "readmes", "preview", "previews", "picture", "pictures", "screenshot", "screenshots"};
constexpr std::array<std::string_view, 3> kLoaderExtensions {"dll", "jar", "pak"};
constexpr std::array<std::string_view, 4> kManagerFolderNames {"misc", "orders", "metadata", "conflicts"};

}

bool is_payload_file_entry(fs::directory_entry const& entry)
{
    std::error_code error;
    if (!fs::is_regular_file(entry.path(), error) || error)
        return false;
    return !storage::is_support_file(utf8_lossy(entry.path().filename().string()));
}

bool is_visible_entry(fs::directory_entry const& entry)
{
    auto name = utf8_lossy(entry.path().filename().string());
    return name.empty() || !name.starts_with('.');
}

bool is_mod_unit_candidate(fs::path const& path)
{
    auto raw = path.filename().string();
    auto name = is_valid_utf8(raw) ? ascii_lower(trim_text(raw)) : std::string();
    if (name.empty())
        return false;
    std::error_code error;
    auto status = fs::status(path, error);
    if (error)
        return false;
    if (fs::is_regular_file(status)) {
        auto extension = storage::file_extension_text(raw);
        if (extension.empty() || !is_valid_utf8(extension) || storage::is_text_extension(extension)
            || storage::is_image_extension(extension))
            return false;
        auto lowered = ascii_lower(extension);
        return storage::is_archive_extension(lowered) || std::ranges::find(kLoaderExtensions, lowered) != kLoaderExtensions.end();
    }
    if (fs::is_directory(status))
        return !storage::is_known_content_folder(name) && std::ranges::find(kNonUnitFolders, name) == kNonUnitFolders.end();
    return false;
}

std::vector<fs::path> is_mod_unit_entry(std::vector<fs::directory_entry> const& entries)
{
    std::vector<fs::path> units;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        if (!is_valid_utf8(name) || is_blank(name) || name.starts_with('.'))
            continue;
        if (std::ranges::find(kManagerFolderNames, name) != kManagerFolderNames.end())
            continue;
        std::error_code error;
        auto status = fs::status(entry.path(), error);
        if (!error && (fs::is_directory(status) || fs::is_regular_file(status)))
            units.push_back(entry.path());
    }
    return units;
}

}
