#pragma once

// Recognising and ranking a mod's pictures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel::library {

bool has_image_extension(std::filesystem::path const& path);

// The extension is an image extension and the first bytes carry the matching
// signature (PNG, JPEG, WebP, GIF, BMP).
bool is_image_file(std::filesystem::path const& path);

std::optional<std::string> filter_image_extension(std::optional<std::string> const& extension);
std::string default_image_extension();

// Preference of a file as a mod's picture, from its last path component.
int image_name_score(std::string_view path_text);

// A picture reference of a mod's metadata, resolved against the mod folder.
std::string resolve_mod_image_ref(std::filesystem::path const& mod_path, std::filesystem::file_type mod_type,
    std::string const& reference);

// A picture candidate of a mod folder: how deep it lies, how its name scores.
struct ImageCandidate {
    std::size_t depth = 0;
    int score = 0;
    std::filesystem::path path;
};

// Every image file below the folder (links not followed, no depth limit).
std::vector<ImageCandidate> image_candidates(std::filesystem::path const& folder);

}
