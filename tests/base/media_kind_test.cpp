#include <gtest/gtest.h>

#include "base/media_kind.h"
#include "platform/file_layer.h"
#include "support/fifo.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

using namespace std::string_literals;

TEST(MediaKind, TheBytesDecideTheKindAndItsContentType)
{
    auto ogg_page = [](std::string const& codec) { return "OggS"s + std::string(24, '\0') + codec; };
    struct Case {
        std::string head;
        std::optional<MediaKind> kind;
        char const* content_type;
    };
    Case const cases[] = {
        {"\x89PNG\r\n\x1a\n"s + "rest", MediaKind::Png, "image/png"},
        {"\xff\xd8\xff\xe0"s, MediaKind::Jpeg, "image/jpeg"},
        {"GIF89a", MediaKind::Gif, "image/gif"},
        {"RIFF\0\0\0\0WEBPVP8 "s, MediaKind::WebP, "image/webp"},
        {"BM"s + std::string(12, '\0') + "\x28\0\0\0"s, MediaKind::Bmp, "image/bmp"},
        {"\0\0\1\0\1\0"s, MediaKind::Ico, "image/x-icon"},
        {"\0\0\0\x18"
         "ftypmp42"s,
            MediaKind::Mp4, "video/mp4"},
        {"\0\0\0\x18"
         "ftypM4A "s,
            MediaKind::M4a, "audio/mp4"},
        {"\x1a\x45\xdf\xa3\x9f\x42\x82\x84webm"s, MediaKind::WebM, "video/webm"},
        {ogg_page("\x80theora"), MediaKind::Ogg, "video/ogg"},
        {ogg_page("\x01vorbis"), MediaKind::Ogg, "audio/ogg"},
        {"ID3\x03"s, MediaKind::Mp3, "audio/mpeg"},
        {"\xff\xfb\x90\x44"s, MediaKind::Mp3, "audio/mpeg"},
        {"RIFF\0\0\0\0WAVEfmt "s, MediaKind::Wav, "audio/wav"},
        {"fLaC\0\0\0\x22"s, MediaKind::Flac, "audio/flac"},
        // Only a signature, never a name or a look-alike, makes a kind.
        {"BM is how this note starts", std::nullopt, ""},
        {"\0\0\0\x18"
         "ftypheic"s,
            std::nullopt, ""},
        {"\x1a\x45\xdf\xa3\x9f\x42\x82\x88matroska"s, std::nullopt, ""},
        {"\xff\xf1\x50\x80"s, std::nullopt, ""}, // AAC, not an MPEG audio layer
        {"-----BEGIN OPENSSH PRIVATE KEY-----", std::nullopt, ""},
        {"{\"closeToTray\": true}", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        auto kind = media_kind(c.head);
        EXPECT_EQ(kind, c.kind);
        if (kind) {
            EXPECT_EQ(media_content_type(*kind, c.head), c.content_type);
        }
    }
    EXPECT_TRUE(extension_names_kind("JPEG", MediaKind::Jpeg));
    EXPECT_FALSE(extension_names_kind("png", MediaKind::Jpeg));
    EXPECT_FALSE(extension_names_kind("", MediaKind::Png));
}

TEST(MediaKind, OnlyARegularFilesHeadIsRead)
{
    test::TempTree tree;
    auto& files = platform::posix_file_layer();
    auto file = tree.write("a.bin", std::string(100, 'x'));
    auto head = read_media_head(files, file);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(*head, std::string(kMediaHeadBytes, 'x'));
    EXPECT_EQ(*read_media_head(files, tree.write("short", "ab")), "ab");
    ASSERT_TRUE(test::make_fifo(tree.path("pipe")));
    // A FIFO would block the reader until someone writes; it is refused unopened.
    EXPECT_FALSE(read_media_head(files, tree.path("pipe")));
    EXPECT_FALSE(read_media_head(files, tree.root()));
    EXPECT_FALSE(read_media_head(files, tree.path("missing")));
}

}
}
