/*
 * Stateless tests that pick payload files, visible entries and possible mod units out of a
 * folder's entries; where the disk is asked, a failed query counts as a no and does not throw.
 */
#include "import/entry_rules.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/file_classes.h"

namespace korvel::import {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kManagerFolderNames {"misc", "orders", "metadata", "conflicts"};

}

bool is_payload_file_entry(fs::directory_entry const& entry)
{
    std::error_code error;
    if (!fs::is_regular_file(entry.path(), error) || error)
        return false;
    return !import::is_support_file(utf8_lossy(entry.path().filename().string()));
}

bool is_visible_entry(fs::directory_entry const& entry)
{
    auto name = utf8_lossy(entry.path().filename().string());
    return name.empty() || !name.starts_with('.');
}

std::vector<fs::path> is_mod_unit_entry(std::vector<fs::directory_entry> const& entries)
{
    std::vector<fs::path> units;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        // Names that are not UTF-8 go first, so the text tests after them see only valid text.
        if (!is_valid_utf8(name) || is_blank(name) || name.starts_with('.'))
            continue;
        if (std::ranges::find(kManagerFolderNames, name) != kManagerFolderNames.end())
            continue;
        // A dangling link or an unreadable target is skipped here without ending the loop, so one
        // bad entry does not cost the others.
        std::error_code error;
        auto status = fs::status(entry.path(), error);
        if (!error && (fs::is_directory(status) || fs::is_regular_file(status)))
            units.push_back(entry.path());
    }
    return units;
}

}
