#pragma once

// What is wrong with the places korvel keeps its data, in the page's words,
// for the startup checks: a storage root that cannot be used (a file, a
// folder that cannot be made) or whose disk is full, and an app data folder
// that cannot be written. Each sentence names the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/storage_root.h"

namespace korvel::storage {

// Below this much room a record write, a backup or an import fails.
inline constexpr std::uint64_t kFullDiskBelow = 16ULL << 20;

using SpaceProbe = std::function<Result<std::uint64_t>(std::filesystem::path const&)>;

std::vector<std::string> storage_health_issues(StorageContext const& context, SpaceProbe const& space);
std::vector<std::string> storage_health_issues(StorageContext const& context);

}
