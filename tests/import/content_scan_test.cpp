/*
 * Builds small archives and a folder tree and checks what the content scan infers from them: name,
 * description, source link, preview text, cover image and the lists of files. write_zip makes the
 * archives in a temporary tree, which inspect_zip_contents then reads, while scan_folder_contents
 * does the like for a plain folder. The text and path helpers are called directly for their
 * limits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <zip.h>

#include "import/content_scan.h"
#include "support/temp_tree.h"

namespace korvel::import {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

fs::path write_zip(test::TempTree const& tree, std::string const& name, Entries const& entries)
{
    auto path = tree.path(name);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (auto const& [entry, content] : entries) {
        // A trailing slash asks for an explicit folder entry, which has no content.
        if (entry.ends_with('/')) {
            zip_dir_add(archive, entry.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so `entries` must live until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    return path;
}

TEST(ContentScan, ZipCases)
{
    test::TempTree tree;
    // The image two folders down is left out, and preview.png becomes the cover although a.png
    // sorts first. `folders` stays empty because the archive has no folder entries of its own; the
    // next one does.
    auto images = *inspect_zip_contents(
        write_zip(tree, "images.zip", {{"Mod/preview.png", ""}, {"Mod/a.png", ""}, {"Mod/textures/big.png", ""}}));
    EXPECT_EQ(images.image_files, (std::vector<std::string> {"Mod/a.png", "Mod/preview.png"}));
    EXPECT_EQ(images.metadata.image, "Mod/preview.png");
    EXPECT_TRUE(images.folders.empty());
    EXPECT_EQ(images.metadata.name, "images");

    // The top readme gives the description, while info.txt gives the preview. The deep readme is
    // still listed, and the order is by bytes, so "Mod" comes before "a".
    auto texts = *inspect_zip_contents(write_zip(tree, "texts.zip",
        {{"readme.txt", "top readme\n"}, {"Mod/info.txt", "info text"}, {"a/b/c/readme.md", "deep"}, {"Mod/", ""}}));
    EXPECT_EQ(texts.metadata.description, "top readme");
    EXPECT_EQ(texts.preview_text, "info text");
    EXPECT_EQ(texts.text_files, (std::vector<std::string> {"Mod/info.txt", "a/b/c/readme.md", "readme.txt"}));
    EXPECT_EQ(texts.folders, std::vector<std::string> {"Mod"});

    // Name, version and source come from mod.json, whose link wins over the one in the readme. For
    // the description it is the other way round, and the preview is the manifest's raw text.
    auto manifest = *inspect_zip_contents(write_zip(tree, "manifest.zip",
        {{"mod.json",
             R"({"title":" Cool ","description":"from json","repository":{"url":"https://example.org/r"},"version":"1.2"})"},
            {"readme.txt", "see https://x.test/page). and more\n"}}));
    EXPECT_EQ(manifest.metadata.name, "Cool");
    EXPECT_EQ(manifest.metadata.source, "https://example.org/r");
    EXPECT_EQ(manifest.metadata.version, "1.2");
    EXPECT_EQ(manifest.metadata.description, "see https://x.test/page). and more");
    EXPECT_EQ(manifest.preview_text, R"({"title":" Cool ","description":"from json","repository":{"url":"https://example.org/r"},"version":"1.2"})");

    std::string lines;
    for (int i = 1; i <= 30; ++i)
        lines += "line " + std::to_string(i) + "\n";
    auto long_readme = *inspect_zip_contents(write_zip(tree, "long.zip", {{"readme.txt", lines}}));
    EXPECT_EQ(std::ranges::count(*long_readme.preview_text, '\n'), 11);
    EXPECT_TRUE(long_readme.preview_text->ends_with("line 12"));

    int error = 0;
    auto locked = tree.path("locked.zip");
    zip_t* archive = zip_open(locked.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_file_add(archive, "a.txt", zip_source_buffer(archive, "x", 1, 0), 0);
    // Index 0 is the entry just added. One encrypted entry is enough for the archive to be
    // refused.
    zip_file_set_encryption(archive, 0, ZIP_EM_TRAD_PKWARE, "pw");
    zip_close(archive);
    EXPECT_EQ(inspect_zip_contents(locked).error(), "压缩包已加密，需要密码才能解压。");
}

TEST(ContentScan, LinksAndBounds)
{
    // A link ends at white space, the ideographic one included, and closing punctuation is cut off
    // its end. An upper-case scheme is not taken for a link.
    struct Case {
        std::string text;
        std::optional<std::string> source;
    } const cases[] = {
        {"see https://a.test/x). end", "https://a.test/x"},
        {"see https://a.test/x . end", "https://a.test/x"},
        {"HTTP://upper.test no", std::nullopt},
        {"first\u3000http://b.test/y;,]", "http://b.test/y"},
    };
    for (auto const& c : cases) {
        InferredModMetadata metadata;
        merge_metadata_from_text(metadata, "readme.txt", c.text);
        EXPECT_EQ(metadata.source, c.source) << c.text;
    }
    // A UTF-8 character cut by the limit is dropped, not read as GBK.
    std::string cut = std::string(65533, 'a') + "中";
    cut.resize(65535);
    EXPECT_EQ(decode_bounded_text(cut + "", true), std::string(65533, 'a'));
    EXPECT_TRUE(is_shallow_rel_path("a/b.txt"));
    EXPECT_FALSE(is_shallow_rel_path("a/b/c.txt"));
    EXPECT_FALSE(is_txt_or_ini_path("readme"));
    EXPECT_EQ(image_name_rank("x/Cover.png"), 100);
    EXPECT_EQ(image_name_rank("logo.png"), 30);
    EXPECT_EQ(description_from_text_files({}), std::nullopt);
}

TEST(ContentScan, FolderTree)
{
    test::TempTree tree;
    tree.write("My Mod/readme.txt", std::string(100000, 'r'));
    tree.write("My Mod/preview.png", "");
    // Too deep to name the mod: the folder's own name is kept, though the file is listed among the
    // texts.
    tree.write("My Mod/a/b/c/mod.json", R"({"name":"deep"})");
    // The link has a text suffix but must not be followed or listed, or a mod folder could show
    // files from outside it.
    fs::create_symlink("/etc/passwd", tree.path("My Mod/link.txt"));
    auto summary = *scan_folder_contents(tree.path("My Mod"));
    EXPECT_EQ(summary.metadata.name, "My Mod");
    EXPECT_EQ(summary.text_files, (std::vector<std::string> {"a/b/c/mod.json", "readme.txt"}));
    // The readme has 100000 bytes and the preview stops at 65536.
    EXPECT_EQ(summary.preview_text->size(), 65536u);
    // For a folder the cover is a full path, unlike the path inside the archive that a zip gives;
    // image_files stays relative.
    EXPECT_EQ(summary.metadata.image, (tree.path("My Mod") / "preview.png").string());
    EXPECT_EQ(summary.image_files, std::vector<std::string> {"preview.png"});
    EXPECT_TRUE(summary.files.empty());
}

}
}
