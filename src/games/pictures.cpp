#include "games/pictures.h"

#include <cerrno>
#include <fstream>

namespace korvel::games {

namespace fs = std::filesystem;

std::optional<PictureKind> picture_kind(std::string_view head)
{
    if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return PictureKind::Png;
    if (head.starts_with("\xff\xd8\xff"))
        return PictureKind::Jpeg;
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
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail_text(os_error_text(errno != 0 ? errno : ENOENT));
    std::string head(kPictureHeadBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (file.bad())
        return fail_text(os_error_text(errno != 0 ? errno : EIO));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head;
}

}
