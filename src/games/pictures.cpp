/*
 * Tells an image's kind from the signature in its leading bytes, and reads just enough of a file
 * to make that test.
 */
#include "games/pictures.h"

#include "platform/file_head.h"

namespace korvel::games {

namespace fs = std::filesystem;

std::optional<PictureKind> picture_kind(std::string_view head)
{
    if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return PictureKind::Png;
    if (head.starts_with("\xff\xd8\xff"))
        return PictureKind::Jpeg;
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped; "WEBP" fills bytes 8 to
    // 11, hence the twelve.
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return PictureKind::WebP;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a"))
        return PictureKind::Gif;
    if (head.starts_with("BM"))
        return PictureKind::Bmp;
    // Reserved zero, type 1 (icon) and at least one image in the directory.
    if (head.size() >= 6 && head.starts_with(std::string_view("\0\0\1\0", 4)) && (head[4] != 0 || head[5] != 0))
        return PictureKind::Ico;
    return std::nullopt;
}

Result<std::string> read_picture_head(fs::path const& path)
{
    return platform::read_file_head(path, kPictureHeadBytes);
}

}
