#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string const kPngBytes("\x89PNG\r\n\x1a\n\0\0\0\0", 12);
std::string const kJpegBytes("\xff\xd8\xff\xe0", 4);
std::string const kGif = "GIF87a";
std::string const kWebp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
std::string const kBmp = "BM\x36\x00";

TEST(ModPictures, SignaturesDecideWhateverTheExtensionSays)
{
    test::TempTree tree;
    struct Case {
        std::string name;
        std::string bytes;
        bool expected;
    };
    Case const cases[] = {
        {"jpeg-in.png", kJpegBytes, true},
        {"a.gif", kGif, true},
        {"a.webp", kWebp, true},
        {"a.bmp", kBmp, true},
        {"a.svg", kPngBytes, false},
        {"a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false},
        {"empty.png", "", false},
    };
    int n = 0;
    for (auto const& c : cases)
        EXPECT_EQ(is_image_file(tree.write(std::to_string(n++) + "/" + c.name, c.bytes)), c.expected) << c.name;
}

TEST(ModPictures, FolderPicturesShallowestThenByScoreThenPath)
{
    test::TempTree tree;
    tree.write("m/z.png", kPngBytes);
    tree.write("m/logo.jpg", kJpegBytes);
    tree.write("m/preview.gif", kGif);
    tree.write("m/b.bmp", kBmp);
    tree.write("m/sub/cover.png", kPngBytes);
    tree.write("m/fake.png", "text");
    auto root = tree.path("m").string();
    EXPECT_EQ(find_folder_images(tree.path("m")),
        (std::vector<std::string> {root + "/preview.gif", root + "/logo.jpg", root + "/b.bmp", root + "/z.png"}));

    tree.write("deep/a/b/y.webp", kWebp);
    tree.write("deep/a/c/x.png", kPngBytes);
    tree.write("deep/readme.txt", "no picture here");
    auto deep = tree.path("deep").string();
    EXPECT_EQ(find_folder_images(tree.path("deep")), (std::vector<std::string> {deep + "/a/b/y.webp", deep + "/a/c/x.png"}));
    EXPECT_TRUE(find_folder_images(tree.path("deep/readme.txt")).empty());
    EXPECT_TRUE(find_folder_images(tree.path("missing")).empty());
    // The cover names come before the ranking; without them the best shallow picture.
    tree.write("named/a.png", kPngBytes);
    tree.write("named/image.jpg", kJpegBytes);
    EXPECT_EQ(find_cover_image(tree.path("named")), tree.path("named/image.jpg").string());
    EXPECT_EQ(find_cover_image(tree.path("deep")), deep + "/a/b/y.webp");
    EXPECT_EQ(find_cover_image(tree.path("deep/readme.txt")), std::nullopt);
}

TEST(ModPictures, CoverListFromAHintAndTheModsFiles)
{
    test::TempTree tree;
    tree.write("m/preview.png", kPngBytes);
    tree.write("m/notes.txt", "x");
    auto root = tree.path("m").string();
    EXPECT_EQ(resolve_mod_cover_image(tree.path("m"), "  https://example.org/p.png "),
        (std::vector<std::string> {"https://example.org/p.png", root + "/preview.png"}));
    EXPECT_EQ(resolve_mod_cover_image(tree.path("m"), "notes.txt"), (std::vector<std::string> {root + "/preview.png"}));
    EXPECT_EQ(resolve_mod_cover_image(tree.path("m"), "preview.png"), (std::vector<std::string> {root + "/preview.png"}));

    auto picture = tree.write("files/Poster.jpg", kJpegBytes);
    tree.write("files/other.png", kPngBytes);
    EXPECT_EQ(resolve_mod_cover_image(picture, "other.png"),
        (std::vector<std::string> {tree.path("files/other.png").string(), picture.string()}));
    EXPECT_EQ(resolve_mod_cover_image(tree.write("files/mod.pak", "pak"), std::nullopt), std::vector<std::string> {});
    tree.write("bare/a.esp", "x");
    EXPECT_EQ(resolve_mod_cover_image(tree.path("bare"), std::nullopt), std::vector<std::string> {});
}

// The walked-once road answers as the looks on disk do: a cover name is
// looked for whenever an entry bears it, a link to a picture included.
TEST(ModPictures, OneWalkAnswersAsTheLooksOnDisk)
{
    test::TempTree tree;
    tree.write("elsewhere/poster.png", kPngBytes);
    tree.write("linked/a.esp", "x");
    fs::create_symlink(tree.path("elsewhere/poster.png"), tree.path("linked/cover.png"));
    tree.write("cased/COVER.PNG", kPngBytes);
    tree.write("cased/z.jpg", kJpegBytes);
    tree.write("named/thumbnail.jpg", kJpegBytes);
    tree.write("named/preview.gif", kGif);
    tree.write("named/image.png", "not a picture");
    tree.write("below/sub/shot.webp", kWebp);
    fs::create_directories(tree.path("empty"));
    tree.write("files/Poster.jpg", kJpegBytes);
    for (auto const* mod : {"linked", "cased", "named", "below", "empty", "files/Poster.jpg", "missing"}) {
        auto walked = ModPictures::walked_once(tree.path(mod));
        auto const cover = find_cover_image(walked);
        EXPECT_EQ(cover, find_cover_image(tree.path(mod))) << mod;
        EXPECT_EQ(resolve_mod_cover_image(walked, cover), resolve_mod_cover_image(tree.path(mod), cover)) << mod;
    }
    auto linked = ModPictures::walked_once(tree.path("linked"));
    EXPECT_EQ(find_cover_image(linked), tree.path("linked/cover.png").string());
}

// A FIFO under a cover's name, with a picture's bytes waiting in it: a look
// that opened it would take it for a picture (or wait for a writer forever).
TEST(ModPictures, AFifoUnderACoverNameIsNeverOpened)
{
    test::TempTree tree;
    auto const fifo = tree.path("m/cover.png");
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Ends {
        int reader = -1;
        int writer = -1;
        ~Ends()
        {
            for (int fd : {writer, reader})
                if (fd >= 0)
                    ::close(fd);
        }
    } ends;
    ends.reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ends.writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(ends.writer, 0);
    ASSERT_EQ(::write(ends.writer, kPngBytes.data(), kPngBytes.size()), static_cast<ssize_t>(kPngBytes.size()));
    ASSERT_FALSE(is_image_file(fifo));
    EXPECT_EQ(games::read_picture_head(fifo).error(), "not a regular file");
    auto pictures = ModPictures::walked_once(tree.path("m"));
    EXPECT_EQ(find_cover_image(pictures), std::nullopt);
}

// The index looks at pictures by name and size and opens none; a file named
// like a picture whose bytes are no picture passes that look and fails the
// one by bytes, which a shown picture gets.
TEST(ModPictures, ByNameAndSizeNoFileIsOpened)
{
    test::TempTree tree;
    tree.write("m/cover.png", "not a picture");
    tree.write("m/shot.jpg", kJpegBytes);
    tree.write("m/empty.gif", "");
    tree.write("m/drawing.svg", kPngBytes);
    tree.write("m/sub/deeper.png", kPngBytes);
    auto const root = tree.path("m").string();
    struct Case {
        std::string name;
        bool by_bytes;
        bool by_name_and_size;
    };
    Case const cases[] = {
        {"cover.png", false, true},
        {"shot.jpg", true, true},
        {"empty.gif", false, false},
        {"drawing.svg", false, false},
        {"missing.png", false, false},
        {"sub", false, false},
    };
    auto walked = walk_mod_tree(tree.path("m"));
    ASSERT_TRUE(walked);
    ModPictures const by_bytes(tree.path("m"));
    ModPictures const by_name(tree.path("m"), PictureLook::NameAndSize);
    ModPictures const by_name_in_tree(tree.path("m"), *walked, PictureLook::NameAndSize);
    for (auto const& c : cases) {
        auto const path = tree.path("m/" + c.name);
        EXPECT_EQ(is_image_file(path), c.by_bytes) << c.name;
        EXPECT_EQ(by_bytes.is_picture(path), c.by_bytes) << c.name;
        EXPECT_EQ(is_image_file_by_name_and_size(path), c.by_name_and_size) << c.name;
        EXPECT_EQ(by_name.is_picture(path), c.by_name_and_size) << c.name;
        EXPECT_EQ(by_name_in_tree.is_picture(path), c.by_name_and_size) << c.name;
    }

    // The record the index keeps names the file by name; the look by bytes
    // leaves it out.
    for (auto look : {PictureLook::NameAndSize, PictureLook::Bytes}) {
        for (bool with_tree : {false, true}) {
            ModPictures pictures = with_tree ? ModPictures(tree.path("m"), *walked, look) : ModPictures(tree.path("m"), look);
            model::SidecarModMetadata record;
            snapshot_mod_preview(pictures, record);
            if (look == PictureLook::NameAndSize) {
                EXPECT_EQ(record.image, root + "/cover.png") << with_tree;
                EXPECT_EQ(record.image_files, (std::vector<std::string> {root + "/cover.png", root + "/shot.jpg"}));
            } else {
                EXPECT_EQ(record.image, root + "/shot.jpg") << with_tree;
                EXPECT_EQ(record.image_files, (std::vector<std::string> {root + "/shot.jpg"}));
            }
        }
    }

    // A file mod named like a picture, by either look.
    auto const poster = tree.write("files/Poster.png", "text");
    EXPECT_EQ(find_cover_image(poster), std::nullopt);
    ModPictures named_file(poster, PictureLook::NameAndSize);
    EXPECT_EQ(find_cover_image(named_file), poster.string());
    EXPECT_EQ(resolve_mod_cover_image(named_file, std::nullopt), (std::vector<std::string> {poster.string()}));
}

TEST(ModPictures, SnapshotRenewsTheRecordsPictures)
{
    test::TempTree tree;
    tree.write("m/cover.png", kPngBytes);
    tree.write("m/shot.jpg", kJpegBytes);
    model::SidecarModMetadata record;
    record.image = "  ";
    record.image_files = {"stale.png"};
    snapshot_mod_preview(tree.path("m"), record);
    auto root = tree.path("m").string();
    EXPECT_EQ(record.image, root + "/cover.png");
    EXPECT_EQ(record.image_files, (std::vector<std::string> {root + "/cover.png", root + "/shot.jpg"}));

    record.image = " shot.jpg ";
    snapshot_mod_preview(tree.path("m"), record);
    EXPECT_EQ(record.image, "shot.jpg");
    EXPECT_EQ(record.image_files, (std::vector<std::string> {root + "/shot.jpg", root + "/cover.png"}));

    model::SidecarModMetadata bare;
    bare.image = "";
    snapshot_mod_preview(tree.path("nothing"), bare);
    EXPECT_EQ(bare.image, std::nullopt);
    EXPECT_TRUE(bare.image_files.empty());
}

}
}
