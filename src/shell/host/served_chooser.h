#pragma once

// The folder listing behind the served page's own file chooser: where a
// browser shows the page there is no native dialog, so the page lists folders
// through the host (under its token) and answers as the dialog would. Only the
// home folder and mounted volumes can be listed; hidden entries, links and
// korvel's own folders are left out, and files only as the picker's filter
// says.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace korvel::shell {

struct ChooserPlaces {
    // The folders the chooser may show, with all below them: home and volumes.
    std::vector<std::filesystem::path> roots;
    // korvel's own folders, never listed.
    std::vector<std::filesystem::path> own;
};

struct ChooserRequest {
    std::optional<std::string> path; // none: the first root
    bool directory = false; // folders only
    std::vector<std::string> extensions; // files by extension, any letter case; empty or "*": all
};

// The mount points of removable and mounted volumes in a mounts table's text
// (/proc/self/mounts): those below /media, /run/media and /mnt.
std::vector<std::filesystem::path> mounted_volumes(std::string_view mounts);

// { path, parent (null at a root), entries: [{ name, path, directory }], roots }.
// Folders first, then by name.
Result<nlohmann::json> list_for_chooser(ChooserRequest const& request, ChooserPlaces const& places);

// The request as the page sends it: { path?, directory?, extensions? }.
ChooserRequest chooser_request(nlohmann::json const& body);

}
