#pragma once

// Recognising and ranking a mod's pictures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::storage {

enum class PictureKind { Png,
    Jpeg,
    Gif,
    WebP,
    Bmp,
    Ico };

// How many leading bytes `picture_kind` needs to tell the kinds apart.
inline constexpr std::size_t kPictureHeadBytes = 12;

// The kind whose signature the bytes start with, whatever name they carry.
std::optional<PictureKind> picture_kind(std::string_view head);

// The first kPictureHeadBytes of a file (fewer when it is shorter).
Result<std::string> read_picture_head(std::filesystem::path const& path);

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

}
