/*
 * Tests the file calls at three levels. The POSIX layer runs against a temporary tree, where both
 * its effects and the system's error texts are compared. FaultFileLayer then makes a chosen call
 * fail, by number or by rule, and logs what was asked. The crash runner builds on that: it repeats
 * an operation, stopping or failing it one call later each round, and checks the state on disk
 * after each round.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"
#include "platform/file_layer.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Success gives an empty string, so a call that should have failed but did not shows up as a plain
// text mismatch.
template <typename T>
std::string error_of(FileResult<T> const& result)
{
    return result ? std::string() : os_error_text(result.error());
}

TEST(PosixFileLayer, CallsAnswerTheSystemsErrors)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    tree.write("a", "a");
    tree.write("b", "b");
    // The link's target is never created, which lets the test tell a refused open from one that
    // follows the link and makes the file behind it.
    fs::create_symlink(tree.path("gone"), tree.path("dangling"));
    auto folder = open_file(files, tree.root(), OpenFor::Folder).value();
    // This is only the number; the folder object owns the descriptor and must stay alive while the
    // in-folder calls use it.
    int const at = folder.get();
    struct Row {
        char const* name;
        std::string error;
    };
    // The calls run here, top to bottom, while the array is being filled, all on the same few
    // names. As every one must fail, none changes what the next one finds.
    Row const rows[] = {
        {"rename without replace onto a file", error_of(files.rename_no_replace(tree.path("a"), tree.path("b")))},
        {"new file over a file", error_of(files.open(tree.path("a"), OpenFor::NewFile, 0666))},
        {"new file through a dangling link", error_of(files.open(tree.path("dangling"), OpenFor::NewFile, 0666))},
        {"unlink of nothing", error_of(files.unlink(tree.path("none")))},
        {"rmdir of a file", error_of(files.rmdir(tree.path("a")))},
        {"folder list of a file", error_of(files.read_dir(tree.path("a")))},
        {"link onto a file", error_of(files.link(tree.path("a"), tree.path("b")))},
        {"in-folder rename without replace onto a file", error_of(files.rename_no_replace_at(at, "a", at, "b"))},
        {"in-folder new file through a dangling link", error_of(files.open_at(at, "dangling", OpenFor::NewFile, 0666))},
        {"in-folder open of nothing", error_of(files.open_at(at, "none", OpenFor::Reading, 0))},
    };
    // Matched to the rows by position, so a row added or moved above needs the same change here.
    std::string const expected[] = {
        "File exists (os error 17)",
        "File exists (os error 17)",
        "File exists (os error 17)",
        "No such file or directory (os error 2)",
        "Not a directory (os error 20)",
        "Not a directory (os error 20)",
        "File exists (os error 17)",
        "File exists (os error 17)",
        "File exists (os error 17)",
        "No such file or directory (os error 2)",
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(rows[i].error, expected[i]) << rows[i].name;
    // The errors alone would not show a call that did harm before failing, so the files are
    // checked too: both keep their bytes and nothing was made through the dangling link.
    EXPECT_EQ(tree.read("a"), "a");
    EXPECT_EQ(tree.read("b"), "b");
    EXPECT_FALSE(fs::exists(tree.path("gone")));
}

TEST(PosixFileLayer, LooksAtLinksAndFoldersWithoutFollowingWhereAsked)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    tree.write("dir/one", "1");
    tree.write("dir/two", "22");
    // The target is relative and resolves against the folder the link lies in, so it names
    // dir/one. read_link gives back the stored text, not the resolved path.
    ASSERT_TRUE(files.symlink("one", tree.path("dir/link")));
    EXPECT_EQ(files.lstat(tree.path("dir/link"))->type, FileType::Symlink);
    EXPECT_EQ(files.stat(tree.path("dir/link"))->type, FileType::Regular);
    EXPECT_EQ(files.stat(tree.path("dir/two"))->size, 2U);
    EXPECT_EQ(*files.read_link(tree.path("dir/link")), fs::path("one"));
    auto names = *files.read_dir(tree.path("dir"));
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string> {"link", "one", "two"}));
    // A path still to be made lies on the device of the folder it goes into.
    EXPECT_EQ(*files.device_of(tree.path("dir/not/yet/there")), files.stat(tree.path("dir"))->device);
    // A hard link is a second name for the same inode: the link count goes from 1 to 2 and both
    // paths report one inode number.
    ASSERT_TRUE(files.link(tree.path("dir/two"), tree.path("dir/hard")));
    EXPECT_EQ(files.stat(tree.path("dir/hard"))->links, 2U);
    EXPECT_EQ(files.stat(tree.path("dir/hard"))->inode, files.stat(tree.path("dir/two"))->inode);
}

TEST(PosixFileLayer, CopiesAFileByRange)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    std::string const content(200'000, 'k');
    tree.write("from", content);
    auto from = open_file(files, tree.path("from"), OpenFor::Reading);
    auto to = open_file(files, tree.path("to"), OpenFor::NewFile);
    ASSERT_TRUE(from && to);
    // A million bytes are asked for but the file has 200,000, and the call answers with what it
    // copied. An error becomes 0 through value_or and fails the same comparison.
    EXPECT_EQ(files.copy_file_range(from->get(), to->get(), 1'000'000).value_or(0), content.size());
    ASSERT_TRUE(to->close());
    EXPECT_EQ(tree.read("to"), content);
}

// Where the file system shares blocks the clone is the file's bytes, without
// moving either offset; elsewhere it is refused as something the file system
// cannot do, never as a failure of the file.
TEST(PosixFileLayer, ClonesAFileOrSaysTheFileSystemCannot)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    std::string const content(10'000, 'r');
    tree.write("from", content);
    auto from = open_file(files, tree.path("from"), OpenFor::Reading);
    auto to = open_file(files, tree.path("to"), OpenFor::NewFile);
    ASSERT_TRUE(from && to);
    auto cloned = files.clone_file(from->get(), to->get(), content.size());
    if (!cloned) {
        auto const error = cloned.error();
        // These are the answers that mean the pair of files or the file system cannot share
        // blocks. Anything else, such as an I/O error, fails the test.
        EXPECT_TRUE(error == std::errc::operation_not_supported || error == std::errc::invalid_argument
            || error == std::errc::cross_device_link)
            << error_of(cloned);
        // Without a clone there is no content to compare, so the test ends here as passed.
        return;
    }
    std::array<char, 1> first {};
    // Had the clone moved the source's offset to the end, this read would return 0 bytes instead
    // of 1.
    EXPECT_EQ(files.read(from->get(), first).value_or(0), 1u);
    ASSERT_TRUE(to->close());
    EXPECT_EQ(tree.read("to"), content);
}

TEST(PosixFileLayer, ReadsAndStatsAnOpenFileAndSyncsItsFileSystem)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    tree.write("from", "abcdef");
    auto from = open_file(files, tree.path("from"), OpenFor::Reading);
    ASSERT_TRUE(from);
    auto info = files.fstat(from->get()).value();
    EXPECT_EQ(info.type, FileType::Regular);
    EXPECT_EQ(info.size, 6u);
    EXPECT_EQ(info.inode, files.stat(tree.path("from")).value().inode);
    char buffer[4];
    // Six bytes read through a buffer of four come as 4, then 2, then 0. A short count is no
    // error, and 0 marks the end of the file.
    EXPECT_EQ(files.read(from->get(), buffer).value(), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(files.read(from->get(), buffer).value(), 2u);
    EXPECT_EQ(files.read(from->get(), buffer).value(), 0u);
    auto folder = open_file(files, tree.root(), OpenFor::Folder);
    ASSERT_TRUE(folder);
    // The descriptor only picks out the file system, so an open folder serves as well as a file.
    EXPECT_TRUE(files.sync_file_system(folder->get()).has_value());
    EXPECT_EQ(error_of(files.fstat(-1)), "Bad file descriptor (os error 9)");
}

TEST(PosixFileLayer, WritesAtOffsetsIntoAReservedPrivateFile)
{
    auto& files = platform::posix_file_layer();
    test::TempTree tree;
    auto file = open_file(files, tree.path("parts"), OpenFor::NewFile, 0600);
    ASSERT_TRUE(file);
    // The mask covers the bits of group and others; none of them may be set on a file opened with
    // 0600.
    EXPECT_EQ(files.fstat(file->get()).value().permissions & 0077, 0u);
    EXPECT_TRUE(files.reserve(file->get(), 10, Reservation::Sparse));
    // A sparse reservation already shows in the file's size, before a byte is written.
    EXPECT_EQ(files.fstat(file->get()).value().size, 10u);
    // Parts arrive out of order; the descriptor's own position stays at 0.
    EXPECT_TRUE(files.write_at(file->get(), 6, "ghij"));
    EXPECT_TRUE(files.write_at(file->get(), 0, "abc"));
    EXPECT_TRUE(files.write_at(file->get(), 3, "def"));
    // A plain write uses the descriptor's position, still 0 after the three positional writes, so
    // it turns "abcdefghij" into "Abcdefghij".
    EXPECT_TRUE(files.write(file->get(), "A"));
    // Going from 10 to 12 adds two zero bytes at the end and leaves the written part alone.
    EXPECT_TRUE(files.reserve(file->get(), 12, Reservation::Allocated));
    ASSERT_TRUE(file->close());
    // The length is given because the expected text contains zero bytes, where a string built from
    // the literal alone would stop.
    EXPECT_EQ(tree.read("parts"), std::string("Abcdefghij\0\0", 12));
    // Never a second time onto the same name.
    EXPECT_EQ(error_of(files.open(tree.path("parts"), OpenFor::NewFile, 0600)), "File exists (os error 17)");
    EXPECT_EQ(error_of(files.write_at(-1, 0, "x")), "Bad file descriptor (os error 9)");
}

TEST(FaultFileLayer, CountsFailsAndFollowsItsRule)
{
    test::TempTree tree;
    test::FaultFileLayer files;
    // Calls are numbered from 1, so of the three mkdir calls the second fails. It fails without
    // reaching the disk, yet it still counts and is logged; the third goes through again.
    files.fail_at(2, ENOSPC);
    EXPECT_TRUE(files.mkdir(tree.path("a"), 0777));
    EXPECT_EQ(error_of(files.mkdir(tree.path("b"), 0777)), "No space left on device (os error 28)");
    EXPECT_TRUE(files.mkdir(tree.path("c"), 0777));
    EXPECT_FALSE(fs::exists(tree.path("b")));
    EXPECT_EQ(files.calls(), 3);
    // The log is indexed from 0 while the description counts from 1, so entry 1 is call #2.
    EXPECT_EQ(files.log()[1].describe(), "#2 mkdir " + tree.path("b").string());

    files.reset();
    // A rule sees each call's record and answers with an errno to fail it, or nothing to let it
    // pass. Here only renames fail, as if the two paths lay on different file systems.
    files.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        return call.call == test::FileCall::Rename ? std::optional(EXDEV) : std::nullopt;
    });
    EXPECT_EQ(error_of(files.rename(tree.path("a"), tree.path("d"))), "Invalid cross-device link (os error 18)");
    // This is call 2 since the reset and it succeeds, so the earlier order to fail call 2 is no
    // longer in force.
    EXPECT_TRUE(files.rmdir(tree.path("a")));
    EXPECT_EQ(files.calls(), 2);

    // Positional writes and reservations count and fail like every other call.
    files.reset();
    auto file = open_file(files, tree.path("parts"), OpenFor::NewFile, 0600);
    ASSERT_TRUE(file);
    // The number counts from the reset, not from this line: the open was call 1, the reservation
    // is 2 and the first positional write is 3.
    files.fail_at(3, EIO);
    EXPECT_TRUE(files.reserve(file->get(), 4, Reservation::Sparse));
    EXPECT_EQ(error_of(files.write_at(file->get(), 0, "ab")), "Input/output error (os error 5)");
    EXPECT_TRUE(files.write_at(file->get(), 2, "cd"));
    EXPECT_EQ(files.log()[2].describe(), "#3 pwrite");
    EXPECT_EQ(files.log()[1].describe(), "#2 reserve");
    ASSERT_TRUE(file->close());
    // The failed write of "ab" left the reserved zero bytes at offsets 0 and 1; only "cd" at
    // offset 2 arrived.
    EXPECT_EQ(tree.read("parts"), std::string("\0\0cd", 4));
}

// The round trip every atomic write of ours makes, as the sweeps' own subject.
void replace_through_temp(FileLayer& files, fs::path const& target, std::string_view content)
{
    // The temporary name lies beside the target, so the rename stays within one folder and can
    // replace the target in a single step.
    auto temp = fs::path(target.string() + ".tmp");
    auto fd = open_file(files, temp, OpenFor::NewFile);
    if (!fd)
        return;
    // The close comes before the rename, so an error reported only on closing still leaves the old
    // target in place. When the write fails, the close is not tried.
    if (!files.write(fd->get(), content) || !fd->close()) {
        (void)files.unlink(temp);
        return;
    }
    // A failed rename leaves the target as it was and the temporary file behind, which is removed
    // here.
    if (!files.rename(temp, target))
        (void)files.unlink(temp);
}

TEST(CrashRunner, SweepsEveryCallOfAnOperation)
{
    test::TempTree tree;
    test::FaultFileLayer files;
    auto const target = tree.path("a.json");
    std::vector<int> crashed;
    std::vector<int> failed;
    test::Sweep sweep {
        .prepare = [&] {
            // A crashed round may leave the temporary file behind. NewFile refuses an existing
            // name, so without this removal the next round would stop at its open.
            fs::remove(tree.path("a.json.tmp"));
            tree.write("a.json", "old"); },
        .operation = [&] { replace_through_temp(files, target, "new"); },
        .check = [&](int k, bool completed) {
            auto content = tree.read("a.json");
            // The target changes only through the rename, so a crash at any call must leave it
            // wholly old or wholly new, never empty or cut short.
            EXPECT_TRUE(content == "old" || content == "new") << "round " << k;
            if (completed) {
                EXPECT_EQ(content, "new");
            } },
    };
    // open, write, close, rename: four calls, then a round that completes.
    EXPECT_EQ(test::sweep_crashes(files, sweep), 5);
    // The first check is copied out before it is replaced, because the new one calls it; calling
    // sweep.check from inside would call itself without end.
    auto check = sweep.check;
    sweep.check = [&](int k, bool completed) {
        check(k, completed);
        // A failed round cleans up after itself.
        EXPECT_FALSE(fs::exists(tree.path("a.json.tmp"))) << "round " << k;
        // Unlike a crash, a failed call returns to the operation. Whichever of the four fails, the
        // rename has not taken effect, so the old content must remain.
        if (!completed) {
            EXPECT_EQ(tree.read("a.json"), "old");
        }
    };
    EXPECT_EQ(test::sweep_failures(files, EIO, sweep), 5);
}

TEST(CrashRunner, AChildEndsAtTheChosenCall)
{
    test::TempTree tree;
    test::FaultFileLayer files;
    int rounds = test::sweep_crashes(files, {
                                                .prepare = [&] { fs::remove_all(tree.path("d")); },
                                                .operation = [&] {
            (void)files.mkdir(tree.path("d"), 0777);
            (void)files.mkdir(tree.path("d/e"), 0777); },
                                                .check = [&](int k, bool) {
            // The operation ends before call k takes effect: in round 1 neither folder exists, in
            // round 2 only d, and round 3 completes with both.
            EXPECT_EQ(fs::exists(tree.path("d")), k > 1) << k;
            EXPECT_EQ(fs::exists(tree.path("d/e")), k > 2) << k; },
                                            });
    EXPECT_EQ(rounds, 3);
}

}
}
