/*
 * Exercises whole-file replacement, the read helpers, read-change-write updates and the file lock
 * against real files in a temporary tree. A write fills a ".tmp" file beside the target and
 * renames it over the target, so after each outcome the tests look at both paths. The fault layer
 * stands between the writer and the system to make a chosen call fail or crash. Threads and a
 * forked child then check that the lock holds within one process and between processes.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_lock.h"
#include "platform/atomic_file.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/file_size_limit.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Turns a success into the empty string, so one comparison against a row's error text covers both
// outcomes and prints the real message when they differ.
template <typename T>
std::string error_of(Result<T> const& result)
{
    return result ? std::string() : result.error();
}

// The suffix is added to the whole name, so "user_games.json" keeps its extension inside the temp
// name. Staying in the same folder matters because a rename cannot cross file systems.
TEST(AtomicFile, TempFileSitsBesideTheTarget)
{
    EXPECT_EQ(temp_path_for("/s/configs/user_games.json"), fs::path("/s/configs/user_games.json.tmp"));
    EXPECT_EQ(temp_path_for("notes"), fs::path("notes.tmp"));
}

TEST(AtomicFile, WriteReplacesOrLeavesTheOldFileWhole)
{
    struct Row {
        char const* name;
        std::function<void(test::TempTree&)> setup;
        std::string content;
        std::string error; // empty: the write succeeds
        std::string expected_file; // the target's content afterwards
    };
    // 262144 bytes against the 65536-byte limit set below, so the write breaks off after the temp
    // has been opened. It is also the one content above the 100,000 threshold that selects the
    // limited branch.
    std::string const big(256 * 1024, 'x');
    Row const rows[] = {
        {"new file", [](auto&) {}, "{\"games\": []}", "", "{\"games\": []}"},
        {"replaces old", [](auto& t) { t.write("a.json", "old"); }, "new", "", "new"},
        {"empty content", [](auto& t) { t.write("a.json", "old"); }, "", "", ""},
        {"stale temp from a crash", [](auto& t) { t.write("a.json", "old"); t.write("a.json.tmp", "half"); }, "new", "", "new"},
        {"temp planted as a link", [](auto& t) {
             t.write("a.json", "old");
             t.write("outside", "keep");
             fs::create_symlink(t.path("outside"), t.path("a.json.tmp"));
         },
            "new", "", "new"},
        {"disk refuses the bytes", [](auto& t) { t.write("a.json", "old"); }, big, "File too large (os error 27)", "old"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempTree tree;
        row.setup(tree);
        Result<void> result;
        if (row.content.size() > 100'000) {
            // Confined to this block so that the limit surrounds the write and not the checks that
            // follow.
            test::FileSizeLimit limit(64 * 1024);
            result = write_file_atomic(tree.path("a.json"), row.content);
        } else {
            result = write_file_atomic(tree.path("a.json"), row.content);
        }
        EXPECT_EQ(error_of(result), row.error);
        EXPECT_EQ(tree.read("a.json"), row.expected_file);
        // symlink_status looks at the name itself, so even a leftover link whose target is gone
        // would count as a temp left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("a.json.tmp"))));
        // Exists just in the planted-link row. The write must take the link away rather than open
        // it, or "new" would land in the file it points to.
        if (fs::exists(tree.path("outside"))) {
            EXPECT_EQ(tree.read("outside"), "keep");
        }
    }
}

TEST(AtomicFile, FailedRenameRemovesTheTemp)
{
    test::TempTree tree;
    // Makes "a.json" a folder, so the temp can be written in full and the failure comes at the
    // rename, the last step, when there is a temp to clean up.
    tree.write("a.json/inside", "kept");
    EXPECT_EQ(error_of(write_file_atomic(tree.path("a.json"), "new")), "Is a directory (os error 21)");
    EXPECT_EQ(tree.read("a.json/inside"), "kept");
    EXPECT_FALSE(fs::exists(tree.path("a.json.tmp")));

    // Here the temp itself cannot be opened, since its folder does not exist; the write must not
    // create that folder.
    EXPECT_EQ(error_of(write_file_atomic(tree.path("missing/a.json"), "new")), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(tree.path("missing")));
}

// Every call of a write failing in turn: the write answers the system's text
// and leaves the old file and no temp, or (where the failed call was only a
// courtesy: keeping the mode, syncing the folder) it completes.
TEST(AtomicFile, AFailureAtAnyCallKeepsTheOldFile)
{
    test::TempTree tree;
    test::FaultFileLayer files;
    for (int error_number : {ENOSPC, EIO, EACCES}) {
        SCOPED_TRACE(os_error_text(error_number));
        // Set by the operation and read by the check of the same round, so it has to outlive both
        // lambdas.
        Result<void> written;
        // Starts again for each error number, because the count of six is expected of each sweep
        // on its own.
        int failures = 0;
        test::sweep_failures(files, error_number, {
                                                      .prepare = [&] { tree.write("a.json", "old"); },
                                                      .operation = [&] { written = write_file_atomic(files, tree.path("a.json"), "new"); },
                                                      .check = [&](int k, bool completed) {
                SCOPED_TRACE(k);
                EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("a.json.tmp"))));
                // Success is also accepted in a round with a failed call, as long as the new
                // content is in place.
                if (written) {
                    EXPECT_EQ(tree.read("a.json"), "new");
                    return;
                }
                ++failures;
                // A round reported as completed must not carry an error.
                EXPECT_FALSE(completed);
                EXPECT_EQ(written.error(), os_error_text(error_number));
                EXPECT_EQ(tree.read("a.json"), "old"); },
                                                  });
        // unlink of the stale temp, open, write, fsync, close, rename.
        EXPECT_EQ(failures, 6);
    }
}

// A crash at any call leaves the old file or the new one whole; a temp left
// behind is taken away by the next write.
TEST(AtomicFile, ACrashAtAnyCallLeavesOldOrNewWhole)
{
    test::TempTree tree;
    test::FaultFileLayer files;
    auto const target = tree.path("a.json");
    // Both scopes go through the same sweep, since locking against other processes involves a lock
    // file as well as the write.
    for (auto scope : {LockScope::ThisProcess, LockScope::AllProcesses}) {
        int rounds = test::sweep_crashes(files, {
                                                    .prepare = [&] {
                // Each round starts with no temp and the old content, so what the check sees comes
                // from this round's crash.
                fs::remove(tree.path("a.json.tmp"));
                tree.write("a.json", "{\"old\": true}"); },
                                                    .operation = [&] { (void)update_file(
                                                                           files, target, ByteOrderMark::Keep, [](auto const&) -> Result<std::string> { return std::string("{\"new\": true}"); }, scope); },
                                                    .check = [&](int k, bool completed) {
                auto content = tree.read("a.json");
                EXPECT_TRUE(content == "{\"old\": true}" || content == "{\"new\": true}") << k << ": " << content;
                // Without a crash the old content is no longer acceptable; the update must have
                // taken effect.
                if (completed) {
                    EXPECT_EQ(content, "{\"new\": true}");
                }
                // Goes through the real file layer, so nothing is injected here: this write must
                // succeed over whatever the crash left and clear the temp.
                ASSERT_TRUE(write_file_atomic(target, "{\"after\": true}"));
                EXPECT_EQ(tree.read("a.json"), "{\"after\": true}");
                EXPECT_FALSE(fs::exists(tree.path("a.json.tmp"))) << k; },
                                                });
        // A lower bound, so that a sweep ending after a few calls cannot pass without having tried
        // the later ones.
        EXPECT_GE(rounds, 10);
    }
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissions)
{
    test::TempTree tree;
    auto target = tree.write("secret.json", "old");
    // The replacement is a new file that takes over the name. Unless the old mode is copied to it,
    // a file readable by its owner alone could become readable by others.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, ReadersSkipByteOrderMarksWhenAsked)
{
    struct Row {
        std::string bytes;
        ByteOrderMark mark;
        std::string expected;
    };
    // Leading marks are dropped however many there are, so two marks before "{}" leave "{}". A
    // mark at the end stays, and the first two of the mark's three bytes are ordinary content.
    Row const rows[] = {
        {"\xEF\xBB\xBF{}", ByteOrderMark::Skip, "{}"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", ByteOrderMark::Skip, "{}"},
        {"\xEF\xBB\xBF{}", ByteOrderMark::Keep, "\xEF\xBB\xBF{}"},
        {"{}\xEF\xBB\xBF", ByteOrderMark::Skip, "{}\xEF\xBB\xBF"},
        {"\xEF\xBB", ByteOrderMark::Skip, "\xEF\xBB"},
        {"", ByteOrderMark::Skip, ""},
    };
    test::TempTree tree;
    for (auto const& row : rows) {
        auto path = tree.write("f.json", row.bytes);
        EXPECT_EQ(read_file(path, row.mark).value_or("<error>"), row.expected);
        auto maybe = read_file_if_exists(path, row.mark);
        // Two layers: the outer one says the read worked, the inner one that the file exists. The
        // empty row must fill both, since an empty file is not an absent one.
        ASSERT_TRUE(maybe && *maybe);
        EXPECT_EQ(**maybe, row.expected);
    }
}

TEST(AtomicFile, MissingFileIsEmptyOnlyWhereAsked)
{
    test::TempTree tree;
    // Absence is a success holding no value here, while read_file below reports the same path as
    // an error.
    auto missing = read_file_if_exists(tree.path("none.json"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(error_of(read_file(tree.path("none.json"))), "No such file or directory (os error 2)");
    tree.write("dir/x", "");
    // Just absence is forgiven; a folder at the path is still an error.
    EXPECT_EQ(error_of(read_file_if_exists(tree.path("dir"))), "Is a directory (os error 21)");
}

TEST(AtomicFile, ConcurrentUpdatesLoseNothing)
{
    test::TempTree tree;
    auto counter = tree.path("counter.json");
    // A second spelling of the same path must share the lock.
    auto spelled_apart = tree.root() / "." / "counter.json";
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    // With no file yet the count starts at 0, so the first update writes "1".
    auto increment = [](std::optional<std::string> const& current) -> Result<std::string> {
        return std::to_string((current ? std::stoi(*current) : 0) + 1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; odd threads use the plain
        // path and even ones the path with the extra dot.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
                EXPECT_TRUE(update_file(t % 2 ? counter : spelled_apart, ByteOrderMark::Skip, increment));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads of 50 rounds must end at 400. If the lock did not span both the read and the
    // write, two threads could read the same number and one increment would vanish.
    EXPECT_EQ(tree.read("counter.json"), std::to_string(kThreads * kRounds));
}

TEST(AtomicFile, FailedChangeWritesNothing)
{
    test::TempTree tree;
    tree.write("rules.json", "old");
    // The callback's own error comes back unchanged as the result of the update, and the target
    // stays as it was.
    auto result = update_file(tree.path("rules.json"), ByteOrderMark::Keep,
        [](auto const&) -> Result<std::string> { return fail("导入规则文件解析失败：{}", "line 1"); });
    EXPECT_EQ(error_of(result), "导入规则文件解析失败：line 1");
    EXPECT_EQ(tree.read("rules.json"), "old");
}

TEST(FileLock, KeyNamesTheFileNotTheSpelling)
{
    test::TempTree tree;
    tree.write("configs/a.json", "");
    fs::create_directory_symlink(tree.path("configs"), tree.path("linked"));
    auto key = file_lock_key(tree.path("configs/a.json"));
    // A dot, a step up and down again, and a linked folder must all lead to one key; otherwise two
    // holders of the same file would not exclude each other.
    for (auto const* spelling : {"configs/./a.json", "configs/../configs/a.json", "linked/a.json"})
        EXPECT_EQ(file_lock_key(tree.path(spelling)), key) << spelling;
    // b.json does not exist, so a key has to be available before a file is first written.
    EXPECT_NE(file_lock_key(tree.path("configs/b.json")), key);
}

// Whether another process could take the lock file's flock right now.
bool other_process_can_lock(fs::path const& lock_file)
{
    // The child opens the lock file itself. A flock belongs to the open file description, so a
    // descriptor inherited from the parent would share the parent's lock and prove nothing.
    pid_t child = ::fork();
    if (child == 0) {
        // LOCK_NB answers at once instead of waiting for the parent, which is waiting for this
        // child. _exit leaves without running the test program's exit handlers a second time.
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, SharedFilesAreLockedAgainstOtherProcessesWhileAnyHolderNests)
{
    test::TempTree tree;
    auto file = tree.write("settings.json", "{}");
    auto lock_file = tree.path("settings.json.lock");
    {
        FileLock in_process(file);
        // A lock within the process needs no file on disk, so none may appear beside the target.
        EXPECT_FALSE(fs::exists(lock_file));
    }
    {
        FileLock outer(file, LockScope::AllProcesses, platform::posix_file_layer());
        EXPECT_FALSE(other_process_can_lock(lock_file));
        {
            // Taking the lock again in the same thread, in either scope, must not block. When both
            // inner locks end, the outer one must still keep other processes out, which the next
            // check confirms.
            FileLock nested(file, LockScope::AllProcesses, platform::posix_file_layer());
            FileLock writer(file);
        }
        EXPECT_FALSE(other_process_can_lock(lock_file));
    }
    // The file stays on disk but its flock is free once the outermost holder is gone.
    EXPECT_TRUE(other_process_can_lock(lock_file));
}

}
}
