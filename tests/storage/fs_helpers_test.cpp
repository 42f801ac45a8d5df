/*
 * Checks the path text, copy, size, removal and listing helpers by their results. The first two
 * tests work on path values alone, while the others build a small tree in a TempTree, call a
 * helper and look at the disk again. Symbolic links run through the disk tests: a copy takes the
 * file behind a link, whereas sizing, removal and listing stop at the link itself.
 */
#include <gtest/gtest.h>

#include <map>

#include "storage/fs_helpers.h"
#include "support/temp_tree.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;

TEST(FsHelpers, PathPieces)
{
    EXPECT_EQ(parent_path_string("/games/x/bin/game.exe"), "/games/x/bin");
    // A bare name has an empty parent, which differs from nullopt: that is the answer for the root
    // and for empty text, where there is no parent to name.
    EXPECT_EQ(parent_path_string("game.exe"), "");
    EXPECT_EQ(parent_path_string("/"), std::nullopt);
    EXPECT_EQ(parent_path_string(""), std::nullopt);
    EXPECT_EQ(parent_path_string("/games"), "/");

    EXPECT_EQ(file_name_str("/games/x/game.exe"), "game.exe");
    EXPECT_EQ(file_name_str("/games/x/"), "x");
    EXPECT_EQ(file_name_str("/games/.."), std::nullopt);
    EXPECT_EQ(file_name_str("/"), std::nullopt);
    // The byte 0xff cannot occur in UTF-8, so this name has no text form and the answer is nullopt
    // instead of a damaged name.
    EXPECT_EQ(file_name_str(fs::path("bad\xff")), std::nullopt);
    EXPECT_EQ(file_name_string("/").error(), "无法解析文件名。");
}

// These rules work on text and resolve nothing: in the first case ".." is dropped without taking
// "b" along, which is how a/b/ c comes out.
TEST(FsHelpers, RelativeAndAbsoluteRuleTargets)
{
    // The blank after the last kept segment goes too, so a normalised text
    // normalises to itself.
    EXPECT_EQ(normalize_rel_path("  \\a\\ ./b/../ c /"), "a/b/ c");
    EXPECT_EQ(normalize_rel_path(""), "");

    std::map<std::string, fs::path> paths;
    // Of these five inserts one entry remains. The relative path, the blank text and the drive
    // path, which is not absolute here, add nothing, and the last one loses its trailing slash and
    // meets the key of the first.
    insert_normalized_path(paths, "  /games/X/mods  ");
    insert_normalized_path(paths, "mods/sub");
    insert_normalized_path(paths, "   ");
    insert_normalized_path(paths, "D:/Games/X/mods");
    insert_normalized_path(paths, "/games/X/mods/");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.begin()->first, "/games/X/mods");

    EXPECT_EQ(lowercase_path_components("/Games/./X/../Mods"),
        (std::vector<std::string> {"/", "games", ".", "x", "..", "mods"}));
    // The empty element is skipped, otherwise the base folder itself would be among the targets.
    EXPECT_EQ(join_relative_paths("/base", {"a\\b", "", "c"}),
        (std::vector<fs::path> {"/base/a/b", "/base/c"}));
}

TEST(FsHelpers, FoldersCopiedMeasuredAndRemoved)
{
    test::TempTree tree;
    tree.write("src/a.txt", "12345");
    tree.write("src/sub/b.bin", "123");
    // No file lies in this folder, so the copy has to create it for its own sake.
    fs::create_directories(tree.path("src/empty"));
    // If the size followed this link, the source would measure 5 + 3 + 5 = 13 bytes instead of 8.
    fs::create_symlink(tree.path("src/a.txt"), tree.path("src/link.txt"));

    ASSERT_TRUE(copy_dir_recursive(tree.path("src"), tree.path("dst")).has_value());
    EXPECT_EQ(tree.read("dst/sub/b.bin"), "123");
    EXPECT_TRUE(fs::is_directory(tree.path("dst/empty")));
    // A link is copied as the file it points to.
    EXPECT_FALSE(fs::is_symlink(tree.path("dst/link.txt")));
    EXPECT_EQ(tree.read("dst/link.txt"), "12345");

    // Links do not count twice.
    EXPECT_EQ(directory_size_bytes(tree.path("src")).value(), 8u);
    EXPECT_EQ(directory_size_bytes(tree.path("src/a.txt")).value(), 5u);
    // Zero means a folder that is there and holds nothing; a missing path is an error instead.
    EXPECT_EQ(directory_size_bytes(tree.path("src/empty")).value(), 0u);
    EXPECT_FALSE(directory_size_bytes(tree.path("missing")).has_value());

    EXPECT_EQ(remove_path(tree.path("missing")).error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(ensure_dir(tree.path("dst/x/y")).has_value());
    // Asking for a folder that already exists succeeds, so callers need not check first.
    ASSERT_TRUE(ensure_dir(tree.path("dst/x/y")).has_value());
    EXPECT_FALSE(ensure_dir(tree.path("src/a.txt/y")).has_value());
}

TEST(FsHelpers, RemovingALinkNeverTouchesItsTarget)
{
    test::TempTree tree;
    tree.write("keep/precious.txt", "x");
    fs::create_symlink(tree.path("keep"), tree.path("link"));
    ASSERT_TRUE(remove_path(tree.path("link")).has_value());
    EXPECT_FALSE(fs::exists(tree.path("link")));
    EXPECT_EQ(tree.read("keep/precious.txt"), "x");
    ASSERT_TRUE(remove_path(tree.path("keep")).has_value());
    EXPECT_FALSE(fs::exists(tree.path("keep")));
}

TEST(FsHelpers, RetainsRowsWhoseModExists)
{
    test::TempTree tree;
    tree.write("mods/a.pak", "");
    // The row is keyed b.pak although the file on disk carries the .disabled suffix; a disabled
    // mod still counts as existing.
    tree.write("mods/b.pak.disabled", "");
    std::map<std::string, int> rows {{"a.pak", 1}, {"b.pak", 2}, {"gone.pak", 3}};
    retain_existing_mod_rows(rows, tree.path("mods"));
    EXPECT_EQ(rows, (std::map<std::string, int> {{"a.pak", 1}, {"b.pak", 2}}));
}

TEST(FsHelpers, SortedListingsSkipLinks)
{
    test::TempTree tree;
    tree.write("root/B.txt", "");
    tree.write("root/a.txt", "");
    tree.write("root/sub/c.txt", "");
    tree.write("outside/secret.txt", "");
    // Following this link would bring linked/secret.txt into the listing.
    fs::create_directory_symlink(tree.path("outside"), tree.path("root/linked"));
    fs::create_symlink(tree.path("root/a.txt"), tree.path("root/alias.txt"));

    // The order is by byte value and not by alphabet: "B" (0x42) sorts before "a" (0x61).
    EXPECT_EQ(list_relative_files_sorted(tree.path("root")).value(),
        (std::vector<std::string> {"B.txt", "a.txt", "sub/c.txt"}));
    // Files are left out as well as links, so the folder sub is the sole entry.
    EXPECT_EQ(list_relative_entries_sorted(tree.path("root")).value(), (std::vector<std::string> {"sub"}));

    fs::create_directories(tree.path("empty"));
    EXPECT_TRUE(list_relative_files_sorted(tree.path("empty")).value().empty());

    tree.write("root/docs/README.md", "");
    tree.write("root/readme.png", "");
    // The name would fit, but it belongs to a link; readme.png is a real file and fails on its
    // extension.
    fs::create_symlink(tree.path("root/docs/README.md"), tree.path("root/readme.txt"));
    EXPECT_EQ(list_relative_readme_files_sorted(tree.path("root")).value(),
        (std::vector<std::string> {"docs/README.md"}));
}

TEST(FsHelpers, ClearDirContentsKeepsTheFolder)
{
    test::TempTree tree;
    // A missing folder counts as already clear and is not created, whereas remove_path reports a
    // missing path as an error.
    EXPECT_TRUE(clear_dir_contents(tree.path("missing")).has_value());
    EXPECT_FALSE(fs::exists(tree.path("missing")));

    tree.write("box/file.txt", "");
    tree.write("box/sub/deep/x.txt", "");
    tree.write("keep/precious.txt", "x");
    // Clearing has to remove the link as an entry of its own; descending through it would delete
    // the file in keep.
    fs::create_directory_symlink(tree.path("keep"), tree.path("box/link"));
    ASSERT_TRUE(clear_dir_contents(tree.path("box")).has_value());
    EXPECT_TRUE(fs::is_directory(tree.path("box")));
    EXPECT_TRUE(fs::is_empty(tree.path("box")));
    EXPECT_EQ(tree.read("keep/precious.txt"), "x");
}

}
}
