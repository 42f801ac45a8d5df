/*
 * Copies single files and whole folder trees inside a temporary tree, then looks at what stands at
 * the target. The tree tests vary the policy, whose options and callbacks decide about links,
 * special files, existing targets and each finished file. The later tests go one level down, to
 * the kernel copy and the new-file copy, and use the fault layer both to refuse calls and to count
 * them in its log. Error texts are compared in full, since callers pass them on as they are.
 */
#include "base/file_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_layer.h"
#include "support/fault_file_layer.h"
#include "support/temp_tree.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a check for emptiness alone would not prove
// that the file exists.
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
    // The link's text is relative and resolves from the link's own folder, so it means from/a.txt.
    fs::create_symlink("a.txt", tree.path("from/link"));
    ASSERT_EQ(::mkfifo(tree.path("from/sub/fifo").c_str(), 0600), 0);
    auto& files = platform::posix_file_layer();

    TreeCopyPolicy const skip {
        .folders = TreeCopyPolicy::Folders::MayExist,
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
    };
    // The subfolder is made beforehand as well, so that MayExist is tried below the top folder
    // too.
    fs::create_directories(tree.path("kept/sub"));
    ASSERT_TRUE(copy_folder_tree(files, tree.path("from"), tree.path("kept"), skip));
    EXPECT_EQ(read_all(tree.path("kept/a.txt")), "a");
    EXPECT_EQ(read_all(tree.path("kept/sub/b.txt")), "b");
    // symlink_status does not follow the link, so even a copied link that points nowhere would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("kept/link"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("kept/sub/fifo"))));
    // No file is written over, whatever the policy.
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from"), tree.path("kept"), skip));
    EXPECT_EQ(read_all(tree.path("kept/a.txt")), "a");

    // Made new: an existing folder fails, and a link or FIFO is refused.
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from/sub"), tree.path("kept/sub"), {}));
    // The source still holds the link and the FIFO here. The same default policy succeeds further
    // down once both are removed, which shows that they caused this failure.
    EXPECT_FALSE(copy_folder_tree(files, tree.path("from"), tree.path("fresh"), {}));
    fs::remove(tree.path("from/link"));
    fs::remove(tree.path("from/sub/fifo"));
    ASSERT_TRUE(copy_folder_tree(files, tree.path("from"), tree.path("whole"), {}));
    EXPECT_EQ(read_all(tree.path("whole/sub/b.txt")), "b");
    // The source may be a single file, in which case the target path names the new file and not a
    // folder to put it in.
    EXPECT_TRUE(copy_folder_tree(files, tree.path("from/a.txt"), tree.path("one.txt"), {}));
    EXPECT_EQ(read_all(tree.path("one.txt")), "a");
}

// What stands at a path after a copy: "none", "link:<target>" or "file:<bytes>".
std::string what_is_at(fs::path const& path)
{
    // The status of the name itself is needed: a followed link would be reported as the file
    // behind it, and the link rows could not tell the two apart.
    auto status = fs::symlink_status(path);
    if (!fs::exists(status))
        return "none";
    if (fs::is_symlink(status))
        return "link:" + fs::read_symlink(path).string();
    if (fs::is_regular_file(status))
        return "file:" + read_all(path);
    // No row expects this answer, so a folder or FIFO that turns up at the target fails the
    // comparison.
    return "other";
}

// One entry beside the tree's plain files (a.txt "a", sub/b.txt "bb"):
// a link to a.txt, a FIFO, an a.txt already at the target holding "old", or
// the tree reached through a link "via" beside it.
enum class Extra { Link,
    Fifo,
    ExistingFile,
    LinkedTree };

// One row of the policy table: the tree to build, the policy to apply and the four things to
// compare afterwards. Names in left_out and copied are each followed by a space, which the
// comparison of copied relies on to split them.
struct PolicyCase {
    char const* name;
    Extra extra;
    TreeCopyPolicy policy;
    // The copy's failure text; empty for a success.
    std::string error;
    // What stands at the extra entry's target afterwards (to/x, or to/a.txt).
    std::string extra_after;
    // What the policy was told: the entries left out, and (for a success) the
    // files copied with their bytes.
    std::string left_out;
    std::string copied;
    // What the copy is given as its source.
    char const* from = "from";
};

using Policy = TreeCopyPolicy;
// The default policy wants to make the target folder itself, but the table creates "to" in
// advance. The rows therefore set this, except the one that brings its own make_folder.
constexpr auto kMayExist = Policy::Folders::MayExist;

TEST(FileTree, ATreeCopyTreatsLinksSpecialFilesAndTargetsAsItsPolicySays)
{
    // Rows mostly differ in one option, so a failure points at that option. A linked source counts
    // as a link itself unless follow_from is set; then "via" is entered and its files are copied.
    // A FIFO given directly with follow_from fails even where Specials::Skip is set, as skipping
    // applies to entries found in the tree. An entry that admit turns down is not reported to
    // left_out: the row that keeps out "sub" expects an empty list.
    PolicyCase const cases[] = {
        {"a link refused", Extra::Link, {.folders = kMayExist}, "Too many levels of symbolic links (os error 40)",
            "none", "", ""},
        {"a link left out", Extra::Link, {.folders = kMayExist, .links = Policy::Links::Skip}, "", "none", "x:link ",
            "a.txt:1 sub/b.txt:2 "},
        {"a link made again", Extra::Link, {.folders = kMayExist, .links = Policy::Links::Recreate}, "", "link:a.txt",
            "", "a.txt:1 sub/b.txt:2 "},
        {"a link's file copied", Extra::Link, {.folders = kMayExist, .links = Policy::Links::CopyTarget}, "",
            "file:a", "", "a.txt:1 sub/b.txt:2 x:1 "},
        {"a FIFO refused", Extra::Fifo, {.folders = kMayExist}, "Operation not supported (os error 95)", "none", "",
            ""},
        {"a FIFO refused in the caller's words", Extra::Fifo,
            {.folders = kMayExist, .refusal = [](fs::path const& entry) { return fail("拒绝：{}", entry.filename().string()); }},
            "拒绝：x", "none", "", ""},
        {"a FIFO left out", Extra::Fifo, {.folders = kMayExist, .specials = Policy::Specials::Skip}, "", "none",
            "x:other ", "a.txt:1 sub/b.txt:2 "},
        {"an existing file kept", Extra::ExistingFile, {.folders = kMayExist}, "File exists (os error 17)", "file:old",
            "", ""},
        {"an existing file replaced", Extra::ExistingFile,
            {.folders = kMayExist, .existing = Policy::Existing::Replace}, "", "file:a", "", "a.txt:1 sub/b.txt:2 "},
        {"the caller's own file copy", Extra::ExistingFile,
            {.folders = kMayExist,
                .existing = Policy::Existing::Replace,
                .copy_file = [](FileLayer&, fs::path const&, fs::path const& to) -> Result<void> {
                    // Writes other bytes than the source has, so "file:hook" at the target proves
                    // that the caller's function did the copying.
                    std::ofstream(to) << "hook";
                    return {};
                }},
            "", "file:hook", "", "a.txt:1 sub/b.txt:2 "},
        {"a failed check ends the copy", Extra::ExistingFile,
            {.folders = kMayExist,
                .existing = Policy::Existing::Replace,
                .copied = [](CopiedFile const& file) -> Result<void> {
                    // The callback runs once the file is in place, so the target already holds "a"
                    // when this error ends the copy; the old content is not brought back.
                    if (file.to.filename() == "a.txt")
                        return fail_text("大小不一致");
                    return {};
                }},
            "大小不一致", "file:a", "", ""},
        {"a linked tree left out", Extra::LinkedTree, {.folders = kMayExist, .links = Policy::Links::Skip}, "",
            "none", "via:link ", "", "via"},
        {"a linked tree the user picked followed", Extra::LinkedTree, {.folders = kMayExist, .follow_from = true},
            "", "none", "", "a.txt:1 sub/b.txt:2 ", "via"},
        {"a FIFO the user picked refused", Extra::Fifo,
            {.folders = kMayExist, .specials = Policy::Specials::Skip, .follow_from = true},
            "No such device or address (os error 6)", "none", "", "", "from/x"},
        {"the caller's own folders", Extra::Link,
            {.links = Policy::Links::Skip,
                .make_folder = [](FileLayer& files, fs::path const& folder) -> Result<void> {
                    // The callback is asked for the top folder as well, and that one already
                    // exists, so a mkdir would fail with EEXIST.
                    if (folder.filename() == "to")
                        return {};
                    if (auto made = files.mkdir(folder, 0700); !made)
                        return fail_text(os_error_text(made.error()));
                    return {};
                },
                .copied = [](CopiedFile const& file) -> Result<void> {
                    // Looks at the folder at the moment its file has arrived: the 0700 given by
                    // make_folder must already be in force, not be set after the copy.
                    auto folder = fs::status(fs::path(file.to).parent_path()).permissions() & fs::perms::all;
                    if (file.to.filename() == "b.txt" && folder != fs::perms::owner_all)
                        return fail_text("文件夹不是 0700");
                    return {};
                }},
            "", "none", "x:link ", "a.txt:1 sub/b.txt:2 "},
        {"files linked where they can be, copied where not", Extra::Link,
            {.folders = kMayExist,
                .links = Policy::Links::Skip,
                .copy_file = [](FileLayer&, fs::path const& from, fs::path const& to) -> Result<void> {
                    // sub/b.txt as if it lay on another file system.
                    test::FaultFileLayer files;
                    // Refuses just the hard link of b.txt, with the error for crossing file
                    // systems. a.txt is then really linked, while b.txt has to fall back to a
                    // copy.
                    files.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
                        if (call.call == test::FileCall::Link && call.path.filename() == "b.txt")
                            return EXDEV;
                        return std::nullopt;
                    });
                    return link_or_copy_file(files, from, to);
                },
                .copied = [](CopiedFile const& file) -> Result<void> {
                    // A hard link is the very file of its source.
                    if (fs::equivalent(file.from, file.to) != (file.to.filename() == "a.txt"))
                        return fail("{} 链接不对", file.to.filename().string());
                    return {};
                }},
            "", "none", "x:link ", "a.txt:1 sub/b.txt:2 "},
        {"an entry the caller keeps out", Extra::Link,
            {.folders = kMayExist,
                .links = Policy::Links::Recreate,
                .admit = [](fs::path const& entry, FileInfo const&) -> Result<bool> { return entry.filename() != "sub"; }},
            "", "link:a.txt", "", "a.txt:1 "},
        {"an entry the caller refuses", Extra::Fifo,
            {.folders = kMayExist,
                .specials = Policy::Specials::Skip,
                .admit = [](fs::path const& entry, FileInfo const& info) -> Result<bool> {
                    // admit is asked before the policy for special files applies; otherwise Skip
                    // would quietly leave the FIFO out and this refusal would not be seen.
                    if (info.type == FileType::Other)
                        return fail("拒绝：{}", entry.filename().string());
                    return true;
                }},
            "拒绝：x", "none", "", ""},
    };
    auto& files = platform::posix_file_layer();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        tree.write("from/a.txt", "a");
        tree.write("from/sub/b.txt", "bb");
        fs::create_directories(tree.path("to"));
        // Most extras are an entry "x" in the source. For a linked tree nothing named x exists, so
        // "none" is expected at this path.
        std::string extra_target = "to/x";
        if (c.extra == Extra::Link) {
            fs::create_symlink("a.txt", tree.path("from/x"));
        } else if (c.extra == Extra::Fifo) {
            ASSERT_EQ(::mkfifo(tree.path("from/x").c_str(), 0600), 0);
        } else if (c.extra == Extra::LinkedTree) {
            // Relative to the tree's root, so "via" leads to the "from" folder beside it.
            fs::create_directory_symlink("from", tree.path("via"));
        } else {
            tree.write("to/a.txt", "old");
            extra_target = "to/a.txt";
        }

        std::string left_out;
        std::string copied;
        // The row's policy is copied so that the recording callbacks can be laid over it without
        // changing the table.
        TreeCopyPolicy policy = c.policy;
        policy.left_out = [&](fs::path const& entry, FileType type) {
            left_out += entry.filename().string() + (type == FileType::Symlink ? ":link " : ":other ");
        };
        // Keeps the row's own callback, which the recorder replaces in the policy and has to call
        // itself.
        auto check = c.policy.copied;
        policy.copied = [&](CopiedFile const& file) -> Result<void> {
            // The row's check comes first. If it fails, TRY returns its error and the file is not
            // recorded as copied.
            if (check)
                TRY(check(file));
            // Records the path below "to" with the size of the source, such as "sub/b.txt:2 ".
            // With the hook that writes "hook" it is still "a.txt:1 ", although the target then
            // has four bytes.
            copied += fs::path(file.to).lexically_relative(tree.path("to")).string() + ":"
                + std::to_string(file.source.size) + " ";
            return {};
        };

        auto result = copy_folder_tree(files, tree.path(c.from), tree.path("to"), policy);
        EXPECT_EQ(result ? std::string() : result.error(), c.error);
        EXPECT_EQ(what_is_at(tree.path(extra_target)), c.extra_after);
        EXPECT_EQ(left_out, c.left_out);
        // The listing's order is the system's: the files copied are compared as a set.
        auto sorted = [](std::string text) {
            // Splitting on white space is enough because none of the names contains a space.
            std::vector<std::string> parts;
            std::istringstream in(text);
            for (std::string part; in >> part;)
                parts.push_back(part);
            std::ranges::sort(parts);
            return parts;
        };
        // After a failure the files already copied depend on the order of the listing, so the
        // record is compared for successes alone.
        if (c.error.empty()) {
            EXPECT_EQ(sorted(copied), sorted(c.copied));
        }
    }
}

// Counts the logged calls of one kind; each comparison adds 1 or 0.
int count_of(test::FaultFileLayer const& files, test::FileCall call)
{
    int count = 0;
    for (auto const& record : files.log())
        count += record.call == call;
    return count;
}

// A refused reflink falls back to copy_file_range; a refusal of the file
// system ends the tries of a run of copies, a failure of one file does not.
TEST(FileTree, AKernelCopyStopsTryingReflinksOnlyWhenTheFileSystemRefusesThem)
{
    struct Case {
        int clone_error;
        bool reflinks_after;
    };
    // The first three errors mean that this pair of files or file systems cannot share blocks, so
    // another try is pointless. EIO says nothing about the next file, so reflinks stay on.
    for (auto const c : {Case {EOPNOTSUPP, false}, Case {EXDEV, false}, Case {EINVAL, false}, Case {EIO, true}}) {
        SCOPED_TRACE(c.clone_error);
        test::TempTree tree;
        tree.write("from", "kernel bytes");
        test::FaultFileLayer files;
        // Only the clone is refused. The other calls get no injected error, so the bytes checked
        // below come from a real copy.
        files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
            if (call.call == test::FileCall::CloneFile)
                return c.clone_error;
            return std::nullopt;
        });
        // Declared outside the loop because kernel_copy switches it off for the caller, and the
        // second copy must see what the first one learned.
        bool reflinks = true;
        for (auto const* name : {"one", "two"}) {
            auto from = open_file(files, tree.path("from"), OpenFor::Reading);
            auto to = open_file(files, tree.path(name), OpenFor::NewFile);
            ASSERT_TRUE(from && to);
            // "kernel bytes" is 12 bytes long; a failed copy becomes 0 and so misses the expected
            // count.
            EXPECT_EQ(kernel_copy(files, from->get(), to->get(), 12, reflinks).value_or(0), 12u);
            ASSERT_TRUE(to->close());
            EXPECT_EQ(tree.read(name), "kernel bytes");
            EXPECT_EQ(reflinks, c.reflinks_after);
        }
        // With EOPNOTSUPP the first copy tries a clone and the second goes straight to
        // copy_file_range: one clone, two range copies. With EIO both copies try the clone first:
        // two and two.
        EXPECT_EQ(count_of(files, test::FileCall::CloneFile), c.reflinks_after ? 2 : 1);
        EXPECT_EQ(count_of(files, test::FileCall::CopyFileRange), 2);
    }
}

// A durable copy is synced and whole: a source cut short while it is copied
// fails it and leaves nothing; a written one is closed unsynced and answers
// the bytes it got. Neither carries a set-id bit.
TEST(FileTree, ADurableCopyIsSyncedAndWhole)
{
    struct Case {
        NewCopy how;
        bool cut;
        std::optional<std::uint64_t> copied; // none: the copy fails
        int fsyncs;
    };
    // The cut durable row still expects one fsync, so the sync has already happened when the
    // change of size is found. The written row accepts the same cut and answers 100.
    Case const cases[] = {
        {NewCopy::Written, false, 200, 0},
        {NewCopy::Durable, false, 200, 1},
        {NewCopy::Written, true, 100, 0},
        {NewCopy::Durable, true, std::nullopt, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.how == NewCopy::Durable ? "durable" : "written") << (c.cut ? ", cut" : ""));
        test::TempTree tree;
        tree.write("from", std::string(200, 'd'));
        // 04755 is the set-user-ID bit over 0755. The mode is set after the content because
        // writing to a file can clear that bit.
        ASSERT_EQ(::chmod(tree.path("from").c_str(), 04755), 0);
        test::FaultFileLayer files;
        // The source loses half its bytes once the copy has measured it.
        files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
            // The rule serves as a hook here: it shortens the source at the moment of the clone
            // call and then returns no error, so the copy goes on with a file smaller than it
            // measured.
            if (c.cut && call.call == test::FileCall::CloneFile)
                fs::resize_file(tree.path("from"), 100);
            return std::nullopt;
        });
        auto copied = copy_file_new(files, tree.path("from"), tree.path("to"), c.how);
        // Checked before the outcome is split, so that it covers the failing row too.
        EXPECT_EQ(count_of(files, test::FileCall::Fsync), c.fsyncs);
        if (!c.copied) {
            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), "复制时文件大小改变：" + tree.path("from").string());
            // The partial target must be removed, or a later reader would take half a file for a
            // whole one.
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("to"))));
            continue;
        }
        ASSERT_TRUE(copied.has_value()) << copied.error();
        EXPECT_EQ(*copied, *c.copied);
        EXPECT_EQ(read_all(tree.path("to")), std::string(*c.copied, 'd'));
        struct stat status { };
        ASSERT_EQ(::stat(tree.path("to").c_str(), &status), 0);
        // 07000 covers the set-user-ID, set-group-ID and sticky bits. The owner's execute bit must
        // survive, which shows that the rest of the mode was not simply dropped.
        EXPECT_EQ(status.st_mode & 07000, 0u);
        EXPECT_EQ(status.st_mode & 0100, 0100u);
    }
}

}
}
