// A run's file layer holds the game's folders it reached: a folder swapped
// for a link after the run has been working in it is never written through.
// A call in a folder the run holds lands in that very folder, by a path below
// the root or inside a folder the run opened; a call whose walk meets the link
// fails. A folder the run itself moves or removes is walked again.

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

// Creates an empty file through the run's own layer: open by path, then close. An open error is
// handed on, otherwise the result is the close's, so a true answer means both calls worked.
FileResult<void> make_file(RootedFiles& files, fs::path const& path)
{
    auto fd = files.open(path, OpenFor::NewFile, 0644);
    if (!fd)
        return std::unexpected(fd.error());
    return files.close(*fd);
}

TEST(RootedFiles, AFolderSwappedForALinkMidRunIsNeverWrittenThrough)
{
    struct Case {
        char const* name;
        // The step gets the path of Data and the descriptor opened on it before the swap. That
        // descriptor is -1 in the round that has not reached Data, so only steps marked
        // in_open_folder may use it.
        std::function<FileResult<void>(RootedFiles&, fs::path const& data, int opened)> step;
        // What the step makes in the folder.
        char const* made;
        bool in_open_folder = false;
    };
    std::vector<Case> const cases {
        {"a new file by its path",
            [](RootedFiles& files, fs::path const& data, int) { return make_file(files, data / "new.txt"); }, "new.txt"},
        {"a folder made", [](RootedFiles& files, fs::path const& data, int) { return files.mkdir(data / "Sub", 0755); },
            "Sub"},
        {"a rename into it",
            [](RootedFiles& files, fs::path const& data, int) {
                // The source sits directly in game, so only the destination passes through the
                // swapped name.
                return files.rename_no_replace(data.parent_path() / "spare.txt", data / "spare.txt");
            },
            "spare.txt"},
        {"a new file inside the open folder",
            [](RootedFiles& files, fs::path const&, int opened) -> FileResult<void> {
                auto fd = files.open_at(opened, "new.txt", OpenFor::NewFile, 0644);
                if (!fd)
                    return std::unexpected(fd.error());
                return files.close(*fd);
            },
            "new.txt", true},
        {"a rename inside the open folder",
            [](RootedFiles& files, fs::path const&, int opened) {
                // Both names are relative to the same descriptor, so neither side of the rename
                // looks up the name Data again.
                return files.rename_no_replace_at(opened, "kept.txt", opened, "moved.txt");
            },
            "moved.txt", true},
    };
    for (auto const& c : cases) {
        // The three steps by path run in both rounds and the two by descriptor only in the first,
        // which makes eight runs, each on a fresh tree.
        for (bool const worked_in : {true, false}) {
            if (c.in_open_folder && !worked_in)
                continue;
            SCOPED_TRACE(::testing::Message() << c.name << (worked_in ? ", in a folder the run holds" : ", in a folder not reached yet"));
            test::TempTree tree;
            tree.write("game/Data/kept.txt", "kept");
            tree.write("game/spare.txt", "spare");
            fs::create_directories(tree.path("outside"));
            auto const data = tree.path("game/Data");
            RootedFiles files(platform::posix_file_layer(), {tree.path("game").string()});
            // Both rounds reach game itself, so what differs between them is whether Data was
            // reached before the swap.
            ASSERT_TRUE(files.lstat(tree.path("game/spare.txt")));
            int opened = -1;
            if (worked_in) {
                ASSERT_TRUE(files.lstat(data / "kept.txt"));
                auto folder = files.open(data, OpenFor::Folder, 0);
                ASSERT_TRUE(folder);
                opened = *folder;
                ASSERT_TRUE(files.lstat_at(opened, "kept.txt"));
            }

            fs::create_directory_symlink(tree.path("outside"), tree.path("game/Data.link"));
            // The exchange trades the two names in one step: Data becomes the link to outside, and
            // Data.link becomes the real folder with kept.txt in it. It is called directly, not
            // through files, so the run is not told of it.
            ASSERT_EQ(::renameat2(AT_FDCWD, tree.path("game/Data.link").c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE), 0);

            auto stepped = c.step(files, data, opened);
            EXPECT_TRUE(fs::is_empty(tree.path("outside")));
            if (worked_in) {
                // The folder it checked, wherever its name leads now.
                EXPECT_TRUE(stepped);
                // Data.link is the real folder by now, so the new entry has to show up under that
                // name.
                EXPECT_TRUE(fs::exists(tree.path("game/Data.link") / c.made));
            } else {
                ASSERT_FALSE(stepped);
                // This is ELOOP, so a failure for some other reason, such as a missing file, does
                // not pass.
                EXPECT_EQ(stepped.error(), std::errc::too_many_symbolic_link_levels);
                EXPECT_EQ(tree.read("game/Data.link/kept.txt"), "kept");
            }
            if (opened >= 0)
                (void)files.close(opened);
        }
    }
}

TEST(RootedFiles, AFolderTheRunMovesOrRemovesIsWalkedAgain)
{
    struct Case {
        char const* name;
        std::function<FileResult<void>(RootedFiles&, fs::path const& sub)> step;
    };
    std::vector<Case> const cases {
        {"removed", [](RootedFiles& files, fs::path const& sub) { return files.rmdir(sub); }},
        {"moved", [](RootedFiles& files, fs::path const& sub) { return files.rename_no_replace(sub, sub.parent_path() / "Old"); }},
        {"its parent moved",
            [](RootedFiles& files, fs::path const& sub) {
                // Here game/Data becomes game/Old and takes Sub along, so the folder the run
                // worked in moves without being named in the call.
                return files.rename_no_replace(sub.parent_path(), sub.parent_path().parent_path() / "Old");
            }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        fs::create_directories(tree.path("game/Data/Sub"));
        auto const sub = tree.path("game/Data/Sub");
        RootedFiles files(platform::posix_file_layer(), {tree.path("game").string()});
        // Working in Sub first gives the run a folder that the step then makes out of date.
        ASSERT_TRUE(make_file(files, sub / "first.txt"));
        // Sub has to be empty again, or the rmdir case would fail.
        ASSERT_TRUE(files.unlink(sub / "first.txt"));

        ASSERT_TRUE(c.step(files, sub));
        // Builds a new folder at the old path, outside the run's layer; when the parent was moved,
        // Data is made anew as well.
        fs::create_directories(sub);
        ASSERT_TRUE(make_file(files, sub / "second.txt"));
        // Success alone would not prove a new walk: after the parent's move, a file made in the
        // old folder would land in game/Old/Sub, and this check would miss it at the path asked
        // for.
        EXPECT_TRUE(fs::exists(sub / "second.txt"));
    }
}

}
}
