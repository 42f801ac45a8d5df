#pragma once

// Telling a picture by its first bytes, whatever name it carries: covers are
// checked this way, and the mod library ranks a mod's pictures on top of it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::games {

enum class PictureKind { Png,
    Jpeg,
    Gif,
    WebP,
    Bmp,
    Ico };

// How many leading bytes `picture_kind` needs to tell the kinds apart.
inline constexpr std::size_t kPictureHeadBytes = 12;

// The kind whose signature the bytes start with.
std::optional<PictureKind> picture_kind(std::string_view head);

// The first kPictureHeadBytes of a file (fewer when it is shorter); a FIFO,
// socket or device under the name is never opened ("not a regular file").
Result<std::string> read_picture_head(std::filesystem::path const& path);

}
