#pragma once

// What a file is, told by its first bytes and never by its name: the page is
// shown only pictures, videos and sounds, and a name can say anything.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/file_layer.h"
#include "base/result.h"

namespace korvel {

enum class MediaKind {
    Png,
    Jpeg,
    Gif,
    WebP,
    Bmp,
    Ico,
    Mp4,
    WebM,
    Ogg,
    Mp3,
    M4a,
    Wav,
    Flac,
};

enum class MediaClass {
    Picture,
    Video,
    Audio,
};

// How many leading bytes `media_kind` looks at.
inline constexpr std::size_t kMediaHeadBytes = 64;

// The kind whose signature the bytes start with; none for anything else.
std::optional<MediaKind> media_kind(std::string_view head);

MediaClass media_class(MediaKind kind);
// The content type the page's media elements are given ("image/png", ...).
std::string_view media_content_type(MediaKind kind, std::string_view head = {});
// The usual extension of the kind, without the dot ("png", "jpg", "mp4").
std::string_view media_extension(MediaKind kind);
// Whether `extension` (without the dot, any letter case) names the kind.
bool extension_names_kind(std::string_view extension, MediaKind kind);

// The first kMediaHeadBytes of a regular file (fewer when it is shorter). A
// folder, FIFO, socket or device is refused before it is opened.
Result<std::string> read_media_head(FileLayer& files, std::filesystem::path const& path);

}
