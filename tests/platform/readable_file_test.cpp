/*
 * Opens files by a path relative to a root folder and checks two promises: an open file stays the
 * same file whatever later happens to its name, and anything other than a regular file reached
 * without links or ".." is refused with a fixed error code. Every case builds its own files in a
 * temporary tree, except the last, which looks at /dev/zero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/readable_file.h"
#include "support/fifo.h"
#include "support/temp_tree.h"

using namespace korvel;
using platform::ReadableFile;

namespace {

// The small block forces several reads at growing offsets: 22 bytes arrive as 7, 7, 7 and 1, then
// 0 ends the loop. A negative result ends it as well, so a failed read shows up as missing text.
std::string read_all(ReadableFile const& file)
{
    std::string out;
    char block[7];
    for (std::uint64_t offset = 0;;) {
        auto got = file.read_at(offset, block, sizeof block);
        if (got <= 0)
            break;
        out.append(block, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return out;
}

}

TEST(ReadableFile, ARegularFileBelowTheRootIsReadByItsIdentity)
{
    test::TempTree tree;
    tree.write("root/a/b/file.bin", "some bytes of the file");
    auto file = ReadableFile::open_below(tree.path("root"), "a/b/file.bin");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->size(), 22u);
    // Renamed away and replaced after the open: the file read is still the one opened.
    std::filesystem::rename(tree.path("root/a/b/file.bin"), tree.path("root/a/b/old.bin"));
    tree.write("root/a/b/file.bin", "other");
    EXPECT_EQ(read_all(*file), "some bytes of the file");
    auto again = ReadableFile::open_below(tree.path("root"), "a/b/file.bin");
    ASSERT_TRUE(again);
    // The path is the same but the file behind it is another one, so the version must differ.
    EXPECT_NE(again->version(), file->version());
}

TEST(ReadableFile, LinksFifosDevicesAndEscapesAreRefusedWithoutBeingOpened)
{
    test::TempTree tree;
    tree.write("root/a/file.bin", "inside");
    tree.write("outside.bin", "outside");
    std::filesystem::create_symlink(tree.path("outside.bin"), tree.path("root/a/link.bin"));
    std::filesystem::create_directories(tree.path("root/b"));
    std::filesystem::create_symlink(tree.path("root/a"), tree.path("root/b/folder"));
    // A plain open of a FIFO for reading would wait for a writer, and none ever comes here.
    ASSERT_TRUE(test::make_fifo(tree.path("root/a/pipe")));
    std::filesystem::create_symlink("/dev/zero", tree.path("root/a/device"));
    struct Case {
        char const* relative;
        std::errc error;
    };
    // A link is refused both as the last part of the path and in the middle of it. "a/device" is
    // itself a link, so it gets the link error and not the one for devices. outside.bin exists, so
    // its two refusals come from the path and not from a missing file.
    Case const cases[] = {
        {"a/missing.bin", std::errc::no_such_file_or_directory},
        {"a/link.bin", std::errc::too_many_symbolic_link_levels},
        {"b/folder/file.bin", std::errc::too_many_symbolic_link_levels},
        {"a/device", std::errc::too_many_symbolic_link_levels},
        {"a/pipe", std::errc::invalid_argument},
        {"a", std::errc::invalid_argument},
        {"../outside.bin", std::errc::invalid_argument},
        {"a/../../outside.bin", std::errc::invalid_argument},
    };
    for (auto const& c : cases) {
        auto file = ReadableFile::open_below(tree.path("root"), c.relative);
        ASSERT_FALSE(file) << c.relative;
        // Error codes are equal only if value and category both match, so the error must be in the
        // generic category.
        EXPECT_EQ(file.error(), std::make_error_code(c.error)) << c.relative << ": " << file.error().message();
    }
    // A device itself, with its folder as the root: looked at, never opened.
    auto device = ReadableFile::open_below("/dev", "zero");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), std::make_error_code(std::errc::invalid_argument));
}
