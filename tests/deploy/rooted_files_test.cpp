// A run's file layer holds the game's folders it reached: a folder swapped
// for a link after the run has been working in it is never written through,
// by a call that names a path below the root or by one inside a folder the run
// opened, and the call that meets the swap fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <functional>

#include "deploy/rooted_files.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

TEST(RootedFiles, AFolderSwappedForALinkMidRunIsNeverWrittenThrough)
{
    struct Case {
        char const* name;
        std::function<FileResult<void>(RootedFiles&, fs::path const& data, int opened)> step;
    };
    std::vector<Case> const cases {
        {"a new file by its path",
            [](RootedFiles& files, fs::path const& data, int) -> FileResult<void> {
                auto fd = files.open(data / "new.txt", OpenFor::NewFile, 0644);
                if (!fd)
                    return std::unexpected(fd.error());
                return files.close(*fd);
            }},
        {"a folder made", [](RootedFiles& files, fs::path const& data, int) { return files.mkdir(data / "Sub", 0755); }},
        {"a rename into it",
            [](RootedFiles& files, fs::path const& data, int) {
                return files.rename_no_replace(data.parent_path() / "spare.txt", data / "spare.txt");
            }},
        {"a new file inside the open folder",
            [](RootedFiles& files, fs::path const&, int opened) -> FileResult<void> {
                auto fd = files.open_at(opened, "new.txt", OpenFor::NewFile, 0644);
                if (!fd)
                    return std::unexpected(fd.error());
                return files.close(*fd);
            }},
        {"a rename inside the open folder",
            [](RootedFiles& files, fs::path const&, int opened) {
                return files.rename_no_replace_at(opened, "kept.txt", opened, "moved.txt");
            }},
    };
    for (auto const& c : cases) {
        test::TempTree tree;
        tree.write("game/Data/kept.txt", "kept");
        tree.write("game/spare.txt", "spare");
        fs::create_directories(tree.path("outside"));
        auto const data = tree.path("game/Data");
        RootedFiles files(platform::posix_file_layer(), {tree.path("game").string()});
        // The run has been at work below the game and in its open folder.
        ASSERT_TRUE(files.lstat(data / "kept.txt")) << c.name;
        auto opened = files.open(data, OpenFor::Folder, 0);
        ASSERT_TRUE(opened) << c.name;
        ASSERT_TRUE(files.lstat_at(*opened, "kept.txt")) << c.name;

        fs::create_directory_symlink(tree.path("outside"), tree.path("game/Data.link"));
        ASSERT_EQ(::renameat2(AT_FDCWD, tree.path("game/Data.link").c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE), 0);

        auto stepped = c.step(files, data, *opened);
        ASSERT_FALSE(stepped) << c.name;
        EXPECT_EQ(stepped.error(), std::errc::too_many_symbolic_link_levels) << c.name;
        EXPECT_TRUE(fs::is_empty(tree.path("outside"))) << c.name;
        EXPECT_EQ(tree.read("game/Data.link/kept.txt"), "kept") << c.name;
        (void)files.close(*opened);
    }
}

}
}
