/*
 * Tells what kind of media a file holds from its leading bytes, and maps that kind to a class, a
 * content type and extensions. read_media_head supplies the bytes, media_kind tries one signature
 * after another and returns the first match, and the other functions look that kind up in a switch
 * or in kKindNames. No state is kept between calls. A new kind needs a signature test, a case in
 * media_class and a row in kKindNames.
 */
#include "base/media_kind.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text/ascii.h"

namespace korvel {

namespace {

// The caller makes sure that four bytes exist at `at`. The cast through unsigned char keeps a byte
// of 0x80 or more from spreading its sign over the higher bits. Example: 28 00 00 00 (hex) gives
// 40.
std::uint32_t le32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

bool is_bmp(std::string_view head)
{
    // The DIB header that follows the file header has one of a few known sizes.
    constexpr std::array<std::uint32_t, 7> kDibSizes {12, 40, 52, 56, 64, 108, 124};
    // The header size takes bytes 14 to 17, so the length test of 18 must run before le32 reads
    // them.
    return head.size() >= 18 && head.starts_with("BM") && std::ranges::find(kDibSizes, le32(head, 14)) != kDibSizes.end();
}

// The signature's length is spelled out because a view made from the bare literal would end at its
// first zero byte and match any text.
bool is_ico(std::string_view head)
{
    // Reserved zero, type 1 (icon) and at least one image in the directory.
    return head.size() >= 6 && head.starts_with(std::string_view("\0\0\1\0", 4)) && (head[4] != 0 || head[5] != 0);
}

// An ISO media file ("ftyp" box first): a video or audio unless its brand is a
// still-picture one (HEIF, AVIF), which the page does not show.
std::optional<MediaKind> iso_media_kind(std::string_view head)
{
    // Bytes 0 to 3 hold the box size and are not looked at; the box type is at 4 and the brand at
    // 8, hence 12 bytes.
    if (head.size() < 12 || head.substr(4, 4) != "ftyp")
        return std::nullopt;
    auto brand = head.substr(8, 4);
    constexpr std::array<std::string_view, 8> kStillBrands {"avif", "avis", "heic", "heix", "heim", "heis", "mif1", "msf1"};
    if (std::ranges::find(kStillBrands, brand) != kStillBrands.end())
        return std::nullopt;
    // Brands are four bytes padded with blanks, so the trailing blank is part of the comparison.
    if (brand == "M4A " || brand == "M4B ")
        return MediaKind::M4a;
    return MediaKind::Mp4;
}

// An MPEG audio frame header: sync bits, a layer, a bit rate that is neither
// free nor bad, a known sample rate.
bool is_mpeg_audio_frame(std::string_view head)
{
    if (head.size() < 3)
        return false;
    auto b1 = static_cast<unsigned char>(head[1]);
    auto b2 = static_cast<unsigned char>(head[2]);
    // In the second byte, 0x06 masks the layer and 0x18 the version, whose value 0x08 is reserved.
    // In the third, 0xF0 masks the bit rate and 0x0C the sample rate. FF FB 90 passes: layer bits
    // 0x02, version 0x18, bit rate 0x90, sample rate 0.
    return static_cast<unsigned char>(head[0]) == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0
        && (b1 & 0x18) != 0x08 && (b2 & 0xF0) != 0xF0 && (b2 & 0xF0) != 0 && (b2 & 0x0C) != 0x0C;
}

// Other Matroska files begin with the same four bytes, so the document type has to decide.
bool is_webm(std::string_view head)
{
    // The EBML header names its document type near the start.
    return head.starts_with("\x1a\x45\xdf\xa3") && head.find("webm") != std::string_view::npos;
}

}

std::optional<MediaKind> media_kind(std::string_view head)
{
    if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return MediaKind::Png;
    if (head.starts_with("\xff\xd8\xff"))
        return MediaKind::Jpeg;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a"))
        return MediaKind::Gif;
    // RIFF is a shared container: bytes 4 to 7 are a size, and the form name at 8 tells WebP from
    // WAVE.
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return MediaKind::WebP;
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WAVE")
        return MediaKind::Wav;
    if (is_bmp(head))
        return MediaKind::Bmp;
    if (is_ico(head))
        return MediaKind::Ico;
    if (auto iso = iso_media_kind(head))
        return iso;
    if (is_webm(head))
        return MediaKind::WebM;
    if (head.starts_with("OggS"))
        return MediaKind::Ogg;
    if (head.starts_with("fLaC"))
        return MediaKind::Flac;
    // An ID3 tag stands before the first audio frame, so either may open the file. The frame test
    // rests on a few bits only and is tried last.
    if (head.starts_with("ID3") || is_mpeg_audio_frame(head))
        return MediaKind::Mp3;
    return std::nullopt;
}

MediaClass media_class(MediaKind kind)
{
    // Without a default case, the compiler can warn when a new enumerator is not handled.
    switch (kind) {
    case MediaKind::Png:
    case MediaKind::Jpeg:
    case MediaKind::Gif:
    case MediaKind::WebP:
    case MediaKind::Bmp:
    case MediaKind::Ico:
        return MediaClass::Picture;
    case MediaKind::Mp4:
    case MediaKind::WebM:
    case MediaKind::Ogg:
        return MediaClass::Video;
    case MediaKind::Mp3:
    case MediaKind::M4a:
    case MediaKind::Wav:
    case MediaKind::Flac:
        return MediaClass::Audio;
    }
    return MediaClass::Picture;
}

namespace {

// Unused extension slots stay empty views.
struct KindNames {
    MediaKind kind;
    std::string_view content_type;
    std::array<std::string_view, 3> extensions; // the usual one first
};

constexpr std::array<KindNames, 13> kKindNames {{
    {MediaKind::Png, "image/png", {"png"}},
    {MediaKind::Jpeg, "image/jpeg", {"jpg", "jpeg"}},
    {MediaKind::Gif, "image/gif", {"gif"}},
    {MediaKind::WebP, "image/webp", {"webp"}},
    {MediaKind::Bmp, "image/bmp", {"bmp"}},
    {MediaKind::Ico, "image/x-icon", {"ico"}},
    {MediaKind::Mp4, "video/mp4", {"mp4", "m4v"}},
    {MediaKind::WebM, "video/webm", {"webm"}},
    {MediaKind::Ogg, "video/ogg", {"ogg", "ogv"}},
    {MediaKind::Mp3, "audio/mpeg", {"mp3"}},
    {MediaKind::M4a, "audio/mp4", {"m4a", "m4b"}},
    {MediaKind::Wav, "audio/wav", {"wav"}},
    {MediaKind::Flac, "audio/flac", {"flac"}},
}};

// The search result is dereferenced directly, so each MediaKind must have its row in kKindNames.
KindNames const& names_of(MediaKind kind)
{
    return *std::ranges::find(kKindNames, kind, &KindNames::kind);
}

}

// Offset 28 is the first packet after a 27-byte page header and a one-entry segment table; the
// seven bytes compared end at 35. With a shorter head, the default empty one included, Ogg stays
// "video/ogg".
std::string_view media_content_type(MediaKind kind, std::string_view head)
{
    // An Ogg file that carries no Theora stream in its first page is a sound.
    if (kind == MediaKind::Ogg && head.size() >= 35 && head.substr(28, 7) != "\x80theora")
        return "audio/ogg";
    return names_of(kind).content_type;
}

std::string_view media_extension(MediaKind kind)
{
    return names_of(kind).extensions[0];
}

bool extension_names_kind(std::string_view extension, MediaKind kind)
{
    auto const& names = names_of(kind).extensions;
    // An empty extension would otherwise equal the unused slots of the table.
    return !extension.empty()
        && std::ranges::any_of(names, [&](std::string_view name) { return ascii_iequals(name, extension); });
}

Result<std::string> read_media_head(FileLayer& files, std::filesystem::path const& path)
{
    // The type is checked first because opening a FIFO for reading can block until a writer
    // appears.
    auto info = files.stat(path);
    if (!info)
        return fail_text(os_error_text(info.error()));
    if (info->type != FileType::Regular)
        return fail("{}: not a regular file", path.string());
    auto file = open_file(files, path, OpenFor::Reading);
    if (!file)
        return fail_text(os_error_text(file.error()));
    std::string head(kMediaHeadBytes, '\0');
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the head is full or
    // a read returns 0 at the end of the file.
    while (filled < head.size()) {
        auto got = files.read(file->get(), std::span<char>(head.data() + filled, head.size() - filled));
        if (!got)
            return fail_text(os_error_text(got.error()));
        if (*got == 0)
            break;
        filled += *got;
    }
    // Cuts the zero padding, so that the length tests in media_kind see only bytes from the file:
    // a 20-byte file gives a head of 20.
    head.resize(filled);
    return head;
}

}
