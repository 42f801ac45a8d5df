/*
 * Tells picture formats apart by their leading bytes, ranks file names as candidates for a mod's
 * picture and resolves the picture references of a mod's metadata. The file test checks the
 * extension first and reads the disk only for names that pass. No state is kept between calls, and
 * a file that cannot be read counts as no picture.
 */
#include "storage/image_files.h"

#include <array>
#include <cerrno>
#include <fstream>

#include "base/text/utf8.h"
#include "base/text/ascii.h"
#include "storage/file_classes.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

struct ScoredPrefix {
    std::string_view prefix;
    int score;
};

// The first matching prefix wins. No entry begins with another one, so their order is free; a
// longer form of an existing prefix would have to stand before it.
constexpr std::array<ScoredPrefix, 7> kNameScores {{
    {"preview", 100},
    {"cover", 100},
    {"thumbnail", 100},
    {"screenshot", 90},
    {"image", 90},
    {"icon", 30},
    {"logo", 30},
}};

}

std::optional<PictureKind> picture_kind(std::string_view head)
{
    if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return PictureKind::Png;
    if (head.starts_with("\xff\xd8\xff"))
        return PictureKind::Jpeg;
    // RIFF also wraps other formats such as WAV, so bytes 8 to 11 must say WEBP. The length test
    // comes first because substr(8, 4) throws on a head shorter than 8 bytes.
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
    // Opening a stream need not set errno; clearing it keeps an older error from being reported as
    // this one.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail_text(os_error_text(errno != 0 ? errno : ENOENT));
    std::string head(kPictureHeadBytes, '\0');
    // A short file sets the end and fail bits but not the bad bit, so it is no error: 5 bytes give
    // a 5-byte head.
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (file.bad())
        return fail_text(os_error_text(errno != 0 ? errno : EIO));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head;
}

bool has_image_extension(fs::path const& path)
{
    return is_image_extension(file_extension_text(path.filename().string()));
}

bool is_image_file(fs::path const& path)
{
    if (!has_image_extension(path))
        return false;
    auto head = read_picture_head(path);
    if (!head)
        return false;
    // Icons are no mod pictures: their extension is not among the picture extensions either.
    auto kind = picture_kind(*head);
    return kind && *kind != PictureKind::Ico;
}

std::optional<std::string> filter_image_extension(std::optional<std::string> const& extension)
{
    static constexpr std::array<std::string_view, 6> accepted {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    if (!extension)
        return std::nullopt;
    for (auto item : accepted) {
        if (*extension == item)
            return extension;
    }
    return std::nullopt;
}

std::string default_image_extension()
{
    return "jpg";
}

int image_name_score(std::string_view path_text)
{
    auto slash = path_text.find_last_of("/\\");
    // "Mods\Cover_1.PNG" becomes "cover_1.png" and scores 100; "my_cover.png" gets 10, since only
    // the start of the name counts.
    std::string name = ascii_lower(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
    for (auto const& entry : kNameScores) {
        if (name.starts_with(entry.prefix))
            return entry.score;
    }
    return 10;
}

std::string resolve_mod_image_ref(fs::path const& mod_path, fs::file_type mod_type, std::string const& reference)
{
    // Unlike address_kind, only lower-case schemes mark a mod's picture as
    // remote: "HTTP://x" has always named a file inside the mod folder.
    if (reference.starts_with("http://") || reference.starts_with("https://") || reference.starts_with("data:image/"))
        return reference;
    // A mod that is not a folder offers nothing to join the reference to, so it stays as written.
    if (fs::path(reference).is_absolute() || mod_type != fs::file_type::directory)
        return reference;
    std::string relative = reference;
    // References written on Windows use "\"; here that is no separator.
    for (char& c : relative) {
        if (c == '\\')
            c = '/';
    }
    return path_to_string(mod_path / relative);
}

}
