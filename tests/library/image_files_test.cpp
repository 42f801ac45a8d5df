#include <algorithm>

#include <gtest/gtest.h>

#include "games/pictures.h"
#include "library/image_files.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

TEST(ImageFiles, SignaturesMustMatchTheExtension)
{
    test::TempTree tree;
    struct Case {
        std::string name;
        std::string bytes;
        bool expected;
    };
    Case const cases[] = {
        {"a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), true},
        {"a.JPG", "\xff\xd8\xff\xe0", true},
        {"a.webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), true},
        {"a.webp", std::string("RIFF\x10\x00\x00\x00WAVE", 12), false},
        {"a.gif", "GIF89a..", true},
        {"a.bmp", "BM", true},
        {"a.png", "not an image", false},
        {"a.png", "", false},
        {"a.txt", std::string("\x89PNG\r\n\x1a\n", 8), false},
    };
    int n = 0;
    for (auto const& c : cases) {
        auto path = tree.write(std::to_string(n++) + "/" + c.name, c.bytes);
        EXPECT_EQ(is_image_file(path), c.expected) << c.name << " #" << n;
    }
    EXPECT_FALSE(is_image_file(tree.path("missing.png")));
}

TEST(ImageFiles, PictureKindsByTheirFirstBytes)
{
    struct Case {
        std::string bytes;
        std::optional<games::PictureKind> kind;
    };
    Case const cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), games::PictureKind::Png},
        {"\x89PNG", std::nullopt},
        {"\xff\xd8\xff", games::PictureKind::Jpeg},
        {std::string("RIFF\0\0\0\0WEBP", 12), games::PictureKind::WebP},
        {"RIFF....WEB", std::nullopt},
        {"GIF87a", games::PictureKind::Gif},
        {"GIF90a", std::nullopt},
        {"BM", games::PictureKind::Bmp},
        {std::string("\0\0\1\0\2\0", 6), games::PictureKind::Ico},
        {std::string("\0\0\1\0\0\0", 6), std::nullopt},
        {std::string("\0\0\2\0\1\0", 6), std::nullopt},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", std::nullopt},
        {"<svg/>", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(games::picture_kind(c.bytes), c.kind) << c.bytes;

    test::TempTree tree;
    auto icon = tree.write("a.png", std::string("\0\0\1\0\1\0", 6) + std::string(40, 'x'));
    EXPECT_EQ(games::read_picture_head(icon)->size(), games::kPictureHeadBytes);
    EXPECT_FALSE(is_image_file(icon));
    EXPECT_EQ(games::read_picture_head(tree.path("missing")).error(), "No such file or directory (os error 2)");
}

TEST(ImageFiles, NameScoresLookAtTheLastComponentOnly)
{
    struct Case {
        std::string_view path;
        int score;
    };
    Case const cases[] = {
        {"mods/Cover_01.JPG", 100},
        {"screenshot2.png", 90},
        {"screen.png", 10},
        {"logo.png", 30},
        {"icons.png", 30},
        {"my_cover.png", 10},
        {"preview\\shot.png", 10},
        {"", 10},
    };
    for (auto const& c : cases)
        EXPECT_EQ(image_name_score(c.path), c.score) << c.path;
}

TEST(ImageFiles, ExtensionFiltersAndReferences)
{
    EXPECT_EQ(filter_image_extension("png"), "png");
    EXPECT_EQ(filter_image_extension("PNG"), std::nullopt);
    EXPECT_EQ(filter_image_extension(std::nullopt), std::nullopt);
    EXPECT_EQ(default_image_extension(), "jpg");
    EXPECT_TRUE(has_image_extension("a/b.Png"));
    EXPECT_FALSE(has_image_extension(".png"));

    fs::path mod = "/m/Mod";
    auto dir = fs::file_type::directory;
    EXPECT_EQ(resolve_mod_image_ref(mod, dir, "HTTP://x/a.png"), "/m/Mod/HTTP://x/a.png");
    EXPECT_EQ(resolve_mod_image_ref(mod, dir, "https://x/a.png"), "https://x/a.png");
    EXPECT_EQ(resolve_mod_image_ref(mod, dir, "data:image/png;base64,AAAA"), "data:image/png;base64,AAAA");
    EXPECT_EQ(resolve_mod_image_ref(mod, dir, "images\\a.png"), "/m/Mod/images/a.png");
    EXPECT_EQ(resolve_mod_image_ref(mod, fs::file_type::regular, "images\\a.png"), "images\\a.png");
    EXPECT_EQ(resolve_mod_image_ref(mod, dir, "/abs/a.png"), "/abs/a.png");
}

TEST(ImageFiles, CandidatesCarryDepthAndScore)
{
    test::TempTree tree;
    tree.write("mod/preview.png", std::string("\x89PNG\r\n\x1a\n", 8));
    tree.write("mod/shots/a.jpg", "\xff\xd8\xff\xe0");
    tree.write("mod/fake.png", "text");
    auto found = image_candidates(tree.path("mod"));
    ASSERT_EQ(found.size(), 2u);
    std::ranges::sort(found, {}, &ImageCandidate::depth);
    EXPECT_EQ(found[0].depth, 1u);
    EXPECT_EQ(found[0].score, 100);
    EXPECT_EQ(found[1].depth, 2u);
    EXPECT_EQ(found[1].score, 10);
}

}
}
