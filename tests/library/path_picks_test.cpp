/*
 * Tests two small helpers that return the first usable path from a list of candidates, and one
 * that orders image paths by depth and name.
 */
#include <gtest/gtest.h>

#include "library/path_picks.h"
#include "support/temp_tree.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

TEST(PathPicks, FirstUsableCandidate)
{
    test::TempTree tree;
    auto chinese = tree.path("用户/steamcmd");
    auto ascii = tree.path("plain/steamcmd");
    // The candidate with Chinese characters is passed over without being created; the chosen one
    // is created as a folder.
    EXPECT_EQ(first_ascii_only_path({chinese, ascii}), ascii);
    EXPECT_FALSE(fs::exists(tree.path("用户")));
    EXPECT_TRUE(fs::is_directory(ascii));
    tree.write("file", "");
    // A regular file stands where the parent folder should be, so the folder cannot be made.
    EXPECT_EQ(first_ascii_only_path({tree.path("file/sub")}), std::nullopt);

    fs::create_symlink(tree.path("gone"), tree.path("dangling"));
    // A link whose target is gone counts as missing.
    EXPECT_EQ(first_existing_path({tree.path("dangling"), tree.path("missing"), tree.path("file")}), tree.path("file"));
    EXPECT_EQ(first_existing_path({tree.path("missing")}), std::nullopt);
}

TEST(PathPicks, ShallowestPicturesBestNameFirst)
{
    EXPECT_EQ(preferred_image_paths({"images/cover.png", "preview.jpg", "icon.png"}),
        (std::vector<std::string> {"preview.jpg", "icon.png"}));
    // Blanks and leading slashes are cut off, so " \\a.png" becomes a second "a.png", and " / "
    // becomes nothing and is dropped.
    EXPECT_EQ(preferred_image_paths({"b.png", " \\a.png", "cover.png", "a.png", " / "}),
        (std::vector<std::string> {"cover.png", "a.png", "a.png", "b.png"}));
    EXPECT_TRUE(preferred_image_paths({}).empty());
}

}
}
