#include "base/file_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder with a file, a subfolder, a link and a FIFO: the policy decides what
// becomes of the last two and of a target that is already there.
TEST(FileTree, ATreeCopyFollowsItsPolicy)
{
    test::TempTree tree;
    tree.write("from/a.txt", "a");
    tree.write("from/sub/b.txt", "b");
    fs::create_symlink("a.txt", tree.path("from/link"));
    ASSERT_EQ(::mkfifo(tree.path("from/sub/fifo").c_str(), 0600), 0);
    auto& files = platform::posix_file_layer();

    TreeCopyPolicy const skip {TreeCopyPolicy::Folders::MayExist, TreeCopyPolicy::Others::Skip};
    fs::create_directories(tree.path("kept/sub"));
    ASSERT_TRUE(copy_folder_tree(files, tree.path("from"), tree.path("kept"), skip));
    EXPECT_EQ(read_all(tree.path("kept/a.txt")), "a");
    EXPECT_EQ(read_all(tree.path("kept/sub/b.txt")), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("kept/link"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("kept/sub/fifo"))));
    // No file is written over, whatever the policy.
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from"), tree.path("kept"), skip));
    EXPECT_EQ(read_all(tree.path("kept/a.txt")), "a");

    // Made new: an existing folder fails, and a link or FIFO is refused by the file copy.
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from/sub"), tree.path("kept/sub"), {}));
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from"), tree.path("fresh"), {}));
    fs::remove(tree.path("from/link"));
    fs::remove(tree.path("from/sub/fifo"));
    ASSERT_TRUE(copy_folder_tree(files, tree.path("from"), tree.path("whole"), {}));
    EXPECT_EQ(read_all(tree.path("whole/sub/b.txt")), "b");
    EXPECT_TRUE(copy_folder_tree(files, tree.path("from/a.txt"), tree.path("one.txt"), {}));
    EXPECT_EQ(read_all(tree.path("one.txt")), "a");
}

}
}
