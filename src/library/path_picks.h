#pragma once

// Picking the first usable path among candidates, and the order in which a
// mod's pictures are offered.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::library {

// The first candidate whose text is ASCII only and that exists or can be
// created with its parents. SteamCMD does not start from a folder whose path
// has other characters, so those are passed over without touching the disk.
std::optional<std::filesystem::path> first_ascii_only_path(std::vector<std::filesystem::path> const& candidates);

// The first candidate whose metadata reads (links followed).
std::optional<std::filesystem::path> first_existing_path(std::vector<std::filesystem::path> const& candidates);

// The shallowest pictures, best name first, then by path bytes; normalised.
std::vector<std::string> preferred_image_paths(std::vector<std::string> const& paths);

}
