/*
 * Exercises the folder helpers on small temporary trees: copying, measuring, creating, removing,
 * listing and emptying. Much of it is about symbolic links, which the copy follows, while
 * measuring, listing, removing and emptying leave their targets alone. A missing path is also
 * treated differently from one helper to the next.
 */
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Folders, FoldersCopiedMeasuredAndRemoved)
{
    test::TempTree tree;
    tree.write("src/a.txt", "12345");
    tree.write("src/sub/b.bin", "123");
    // An empty folder holds no file that would bring it along, so it shows that the copy makes
    // folders for their own sake.
    fs::create_directories(tree.path("src/empty"));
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
    EXPECT_EQ(directory_size_bytes(tree.path("src/empty")).value(), 0u);
    EXPECT_FALSE(directory_size_bytes(tree.path("missing")).has_value());

    // Removing a missing path is an error, whereas clear_dir_contents accepts one.
    EXPECT_EQ(remove_path(tree.path("missing")).error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(ensure_dir(tree.path("dst/x/y")).has_value());
    // The second call finds the folder already there, which counts as success. A file in the
    // middle of the path does not.
    ASSERT_TRUE(ensure_dir(tree.path("dst/x/y")).has_value());
    EXPECT_FALSE(ensure_dir(tree.path("src/a.txt/y")).has_value());
}

TEST(Folders, RemovingALinkNeverTouchesItsTarget)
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

TEST(Folders, SortedListingsSkipLinks)
{
    test::TempTree tree;
    tree.write("root/B.txt", "");
    tree.write("root/a.txt", "");
    tree.write("root/sub/c.txt", "");
    tree.write("outside/secret.txt", "");
    fs::create_directory_symlink(tree.path("outside"), tree.path("root/linked"));
    fs::create_symlink(tree.path("root/a.txt"), tree.path("root/alias.txt"));

    // The order goes by byte value, so "B" (66) comes before "a" (97). The linked folder is not
    // entered, and alias.txt is left out although it points to a file.
    EXPECT_EQ(list_relative_files_sorted(tree.path("root")).value(),
        (std::vector<std::string> {"B.txt", "a.txt", "sub/c.txt"}));
    // This listing names the real folder but neither the files nor the link to a folder.
    EXPECT_EQ(list_relative_entries_sorted(tree.path("root")).value(), (std::vector<std::string> {"sub"}));

    fs::create_directories(tree.path("empty"));
    EXPECT_TRUE(list_relative_files_sorted(tree.path("empty")).value().empty());
}

TEST(Folders, ClearDirContentsKeepsTheFolder)
{
    test::TempTree tree;
    EXPECT_TRUE(clear_dir_contents(tree.path("missing")).has_value());
    EXPECT_FALSE(fs::exists(tree.path("missing")));

    tree.write("box/file.txt", "");
    tree.write("box/sub/deep/x.txt", "");
    tree.write("keep/precious.txt", "x");
    // Emptying the box must remove this link itself; going through it would delete the file in
    // keep.
    fs::create_directory_symlink(tree.path("keep"), tree.path("box/link"));
    ASSERT_TRUE(clear_dir_contents(tree.path("box")).has_value());
    EXPECT_TRUE(fs::is_directory(tree.path("box")));
    EXPECT_TRUE(fs::is_empty(tree.path("box")));
    EXPECT_EQ(tree.read("keep/precious.txt"), "x");
}

}
}
