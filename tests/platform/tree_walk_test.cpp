/*
 * Builds a small tree with files, folders and links and compares the full listing with a fixed
 * one. Entries are named relative to the root, so walking the folder and walking a link to it must
 * give the same list. A missing root and a root that is a file give the system's error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/tree_walk.h"
#include "support/temp_tree.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Sorted, so the tests do not depend on the order in which the file system hands out entries.
std::vector<std::pair<std::string, TreeEntryKind>> walked_by_text(std::vector<TreeEntry> const& entries)
{
    std::vector<std::pair<std::string, TreeEntryKind>> out;
    for (auto const& entry : entries)
        out.emplace_back(entry.relative, entry.kind);
    std::ranges::sort(out);
    return out;
}

// Below the root a link is one entry, never entered, whatever it points to;
// the root may itself be a link to the folder walked.
TEST(TreeWalk, EveryEntryByItsTextAndOwnKindWithoutEnteringLinks)
{
    test::TempTree tree;
    tree.write("root/a.txt", "");
    tree.write("root/Sub Folder/deep/b.bin", "");
    fs::create_directories(tree.path("root/empty"));
    tree.write("outside/secret.txt", "");
    // If this link were entered, secret.txt would appear below "Sub Folder/linked" and the lists
    // would differ.
    fs::create_directory_symlink(tree.path("outside"), tree.path("root/Sub Folder/linked"));
    fs::create_symlink(tree.path("root/a.txt"), tree.path("root/alias.txt"));
    fs::create_symlink(tree.path("gone"), tree.path("root/dangling"));
    fs::create_directory_symlink(tree.path("root"), tree.path("root-link"));

    // Has to be in sorted order, which goes by bytes: the capital S comes before the small
    // letters. The dangling link is listed too, since its kind is its own and not that of its
    // target.
    std::vector<std::pair<std::string, TreeEntryKind>> const expected {
        {"Sub Folder", TreeEntryKind::Folder},
        {"Sub Folder/deep", TreeEntryKind::Folder},
        {"Sub Folder/deep/b.bin", TreeEntryKind::File},
        {"Sub Folder/linked", TreeEntryKind::Link},
        {"a.txt", TreeEntryKind::File},
        {"alias.txt", TreeEntryKind::Link},
        {"dangling", TreeEntryKind::Link},
        {"empty", TreeEntryKind::Folder},
    };
    for (auto const* root : {"root", "root-link"}) {
        auto walked = list_tree(tree.path(root));
        ASSERT_TRUE(walked) << walked.error();
        EXPECT_EQ(walked_by_text(*walked), expected) << root;
    }
    EXPECT_EQ(list_tree(tree.path("missing")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(list_tree(tree.path("root/a.txt")).error(), "Not a directory (os error 20)");
}

}
}
