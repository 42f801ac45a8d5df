/*
 * Puts one library file at a game path by hard link or copy, and never over something that is
 * already there. A placement checks source and target, links or fills a temp file and renames it,
 * then answers how the file was made and an identity by which it is recognised later. Syncing is
 * put off: placements note their file systems in a batch that the caller flushes once at the end
 * of a phase. Batches can also run on several threads, whose notes reach the caller's batch. Most
 * tests go through a fault layer that logs each file call and can make a chosen one fail.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/utf8.h"
#include "deploy/placement.h"
#include "platform/file_layer.h"
#include "support/fault_file_layer.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

// InstallMode::None means no setting: it tries a hard link and falls back to a copy, where
// HardLink answers an error instead.
constexpr InstallMode kAllModes[] = {InstallMode::None, InstallMode::Copy, InstallMode::HardLink};

std::string text_of(fs::path const& path)
{
    return path_to_string(path);
}

// Two routes must give this same text: device numbers that differ beforehand, and a link call
// refused with EXDEV.
std::string cross_volume_text(fs::path const& source, fs::path const& target)
{
    return "硬链接不能跨盘：MOD 在 " + text_of(source) + "，游戏在 " + text_of(target)
        + "。请把这个 MOD 改回「复制」，或把 MOD 库和游戏放到同一个分区。";
}

// Uses lstat, so a symbolic link reports its own inode and cannot pass for the file it leads to.
std::uint64_t placed_inode(fs::path const& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Does not follow the link, so a dangling one counts as well.
bool is_link(fs::path const& path)
{
    return fs::is_symlink(fs::symlink_status(path));
}

// Holds one source file and a free target whose folder exists, with a log of the file calls made.
// The sync batch is shared by successive placements until a test flushes or replaces it.
class Placement : public ::testing::Test {
protected:
    Placement()
    {
        m_source = m_tree.write("mods/m/a.esp", "mod bytes");
        fs::create_directories(m_tree.path("game/Data"));
        m_target = m_tree.path("game/Data/a.esp");
    }

    Result<PlacedFile> place(InstallMode mode, fs::path const& source, fs::path const& target)
    {
        return place_deploy_file(m_faults, mode, source, target, m_sync);
    }
    Result<PlacedFile> place(InstallMode mode) { return place(mode, m_source, m_target); }

    // Looks through the calls logged since the last reset of the fault layer.
    bool called(test::FileCall call) const
    {
        for (auto const& record : m_faults.log())
            if (record.call == call)
                return true;
        return false;
    }

    test::TempTree m_tree;
    test::FaultFileLayer m_faults;
    SyncBatch m_sync;
    fs::path m_source;
    fs::path m_target;
};

TEST_F(Placement, ASourceThatIsNoFileIsNamedBeforeTheTarget)
{
    // The target is taken as well, so the order of the checks shows: the answer must name the
    // source.
    m_tree.write("game/Data/a.esp", "taken");
    fs::create_directories(m_tree.path("mods/m/folder"));
    // A source link that leads nowhere counts as a missing file.
    fs::create_symlink(m_tree.path("mods/m/gone"), m_tree.path("mods/m/dangling"));
    for (auto const* name : {"missing", "folder", "dangling"}) {
        auto source = m_tree.path("mods/m") / name;
        for (auto mode : kAllModes)
            EXPECT_EQ(place(mode, source, m_target).error(), "MOD 源文件不存在：" + text_of(source)) << name;
        // The check alone gives the same answer as a placement, without placing anything.
        EXPECT_EQ(check_deploy_paths(m_faults, source, m_target).error(), "MOD 源文件不存在：" + text_of(source));
    }
    EXPECT_EQ(m_tree.read("game/Data/a.esp"), "taken");
}

TEST_F(Placement, NothingIsEverOverwrittenAndAClearedLinkLeavesItsDestination)
{
    auto outside = m_tree.write("outside.txt", "keep me");
    // A link to an existing file is taken in each mode; writing through it would change
    // outside.txt.
    fs::create_symlink(outside, m_target);
    for (auto mode : kAllModes)
        EXPECT_EQ(place(mode).error(), "部署目标仍存在，已阻止覆盖：" + text_of(m_target));
    fs::remove(m_target);
    // An existence test that follows links would call this target free, so the check has to look
    // at the link itself.
    fs::create_symlink(m_tree.path("nowhere"), m_target);
    EXPECT_EQ(check_deploy_paths(m_faults, m_source, m_target).error(), "部署目标仍存在，已阻止覆盖：" + text_of(m_target));
    EXPECT_TRUE(path_exists_no_follow(m_faults, m_target));

    // Removes the link and not what it leads to. Clearing is a separate step: placing does not do
    // it by itself.
    ASSERT_TRUE(clear_deploy_target(m_faults, m_target).has_value());
    EXPECT_FALSE(path_exists_no_follow(m_faults, m_target));
    EXPECT_EQ(m_tree.read("outside.txt"), "keep me");
    EXPECT_EQ(place(InstallMode::None).value().mode, DeploymentMode::HardLink);

    // Nothing there is fine and changes nothing.
    auto absent = m_tree.path("game/Data/b.esp");
    EXPECT_TRUE(clear_deploy_target(m_faults, absent).has_value());
    EXPECT_FALSE(path_exists_no_follow(m_faults, absent));
}

TEST_F(Placement, ARealFolderAtTheTargetIsNeverCleared)
{
    // Writing a file below a.esp makes the target a folder; clearing it would take its content
    // along.
    m_tree.write("game/Data/a.esp/inner.txt", "x");
    EXPECT_EQ(clear_deploy_target(m_faults, m_target).error(), "部署目标不是文件，已阻止覆盖：" + text_of(m_target));
    EXPECT_EQ(m_tree.read("game/Data/a.esp/inner.txt"), "x");
    // A link to a folder is a link: it goes, the folder stays.
    fs::create_directories(m_tree.path("elsewhere/sub"));
    auto link = m_tree.path("game/Data/linked");
    fs::create_directory_symlink(m_tree.path("elsewhere"), link);
    EXPECT_TRUE(clear_deploy_target(m_faults, link).has_value());
    EXPECT_TRUE(fs::is_directory(m_tree.path("elsewhere/sub")));
}

TEST_F(Placement, EachModeAnswersWhatItMadeAndItsIdentity)
{
    struct Case {
        InstallMode mode;
        DeploymentMode made;
    };
    for (auto c : {Case {InstallMode::None, DeploymentMode::HardLink}, Case {InstallMode::HardLink, DeploymentMode::HardLink},
             Case {InstallMode::Copy, DeploymentMode::Copy}}) {
        // Each round needs a free target, because a placement refuses one that exists.
        fs::remove(m_target);
        m_faults.reset();
        auto placed = place(c.mode).value();
        EXPECT_EQ(placed.mode, c.made);
        EXPECT_EQ(m_tree.read("game/Data/a.esp"), "mod bytes");
        EXPECT_FALSE(is_link(m_target));
        EXPECT_EQ(placed.identity.inode, placed_inode(m_target));
        // A hard link shares the library file's inode and a copy has its own; this ties the
        // reported mode to what is really on disk.
        EXPECT_EQ(placed.identity.inode == placed_inode(m_source), c.made == DeploymentMode::HardLink);
        // A copy's identity also carries a size, by which a later rewrite of the same inode can be
        // noticed.
        EXPECT_EQ(placed.identity.size.has_value(), c.made == DeploymentMode::Copy);
        EXPECT_TRUE(is_placed_file(m_faults, m_target, placed.identity).value());
        EXPECT_FALSE(fs::exists(placement_temp_path(m_target)));
    }
}

TEST_F(Placement, APlacedCopyRewrittenInPlaceOrReplacedIsNoLongerOurs)
{
    auto placed = place(InstallMode::Copy).value();
    // Appending keeps the inode, so the inode alone would still accept the file; the changed size
    // gives it away.
    std::ofstream(m_target, std::ios::app) << " and more";
    EXPECT_FALSE(is_placed_file(m_faults, m_target, placed.identity).value());

    fs::remove(m_target);
    auto linked = place(InstallMode::HardLink).value();
    fs::remove(m_target);
    // The same bytes as before, but a new file. The library file still holds the old inode, so the
    // new file cannot have been given the same number.
    m_tree.write("game/Data/a.esp", "mod bytes");
    EXPECT_FALSE(is_placed_file(m_faults, m_target, linked.identity).value());
    fs::remove(m_target);
    // A target that is gone answers false, not an error.
    EXPECT_FALSE(is_placed_file(m_faults, m_target, linked.identity).value());
}

TEST_F(Placement, ALinkedSourceIsLinkedAtItsFileNeverAsALink)
{
    auto link = m_tree.path("mods/m/link.esp");
    // The link is relative and leads to a.esp beside it. On Linux a plain link call on a symbolic
    // link makes a second name for the link itself, so the placement has to resolve the source
    // first.
    fs::create_symlink("a.esp", link);
    auto placed = place(InstallMode::HardLink, link, m_target).value();
    EXPECT_FALSE(is_link(m_target));
    EXPECT_EQ(placed_inode(m_target), placed_inode(m_source));
    EXPECT_EQ(placed.identity.inode, placed_inode(m_source));
}

// Another file system, when the machine has one beside the temp folder.
TEST_F(Placement, AcrossFileSystemsOnlyTheLinkModeRefuses)
{
    fs::path const shm = "/dev/shm";
    struct stat here {
    }, there {};
    // Needs two devices: the test is skipped when /dev/shm is missing or shares a device with the
    // temp folder.
    if (::stat(m_tree.root().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    test::TempTree other(shm);
    auto target = other.path("a.esp");

    EXPECT_EQ(place(InstallMode::HardLink, m_source, target).error(), cross_volume_text(m_source, target));
    // The differing devices are seen beforehand, so the refusal comes without a link being tried.
    EXPECT_FALSE(called(test::FileCall::Link) || called(test::FileCall::LinkAt));
    EXPECT_FALSE(path_exists_no_follow(m_faults, target));
    // A taken target is named first, as on one volume.
    auto taken = other.write("taken.esp", "the game's own");
    for (auto mode : kAllModes)
        EXPECT_EQ(place(mode, m_source, taken).error(), "部署目标仍存在，已阻止覆盖：" + text_of(taken));
    EXPECT_EQ(other.read("taken.esp"), "the game's own");

    test::LogCapture logs;
    // Without a setting the same two volumes are no error: the file is copied and the log says
    // why.
    auto placed = place(InstallMode::None, m_source, target).value();
    EXPECT_EQ(placed.mode, DeploymentMode::Copy);
    EXPECT_EQ(other.read("a.esp"), "mod bytes");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        "跨盘安装（MOD 库与游戏不在同一个卷），直接复制：source=" + text_of(m_source) + ", target=" + text_of(target)));
}

// Two mounts of one file system share st_dev and still refuse the link.
TEST_F(Placement, ALinkRefusedAsCrossDeviceCountsAsAnotherVolume)
{
    // Both forms of the call are refused, by path and relative to an open folder, so the test does
    // not depend on which one the placement uses.
    m_faults.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Link || call.call == test::FileCall::LinkAt)
            return EXDEV;
        return std::nullopt;
    });
    EXPECT_EQ(place(InstallMode::HardLink).error(), cross_volume_text(m_source, m_target));
    EXPECT_FALSE(fs::exists(m_target));

    test::LogCapture logs;
    // The copy is made and logged in the same words as when the device numbers differ.
    EXPECT_EQ(place(InstallMode::None).value().mode, DeploymentMode::Copy);
    EXPECT_EQ(m_tree.read("game/Data/a.esp"), "mod bytes");
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "跨盘安装（MOD 库与游戏不在同一个卷），直接复制："));
}

TEST_F(Placement, ALinkRefusedOnOneVolumeFallsBackOnlyWithoutASetting)
{
    // EPERM is what a file system without hard links may answer. It does not mean another volume,
    // so the error text is a different one and names the system's reason.
    m_faults.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::Link || call.call == test::FileCall::LinkAt)
            return EPERM;
        return std::nullopt;
    });
    EXPECT_EQ(place(InstallMode::HardLink).error(),
        "创建硬链接失败：" + text_of(m_source) + " → " + text_of(m_target) + "：Operation not permitted (os error 1)");
    EXPECT_FALSE(fs::exists(m_target));

    test::LogCapture logs;
    // The refusal that was an error for HardLink leads to a copy here, and the system's reason
    // moves to the log.
    EXPECT_EQ(place(InstallMode::None).value().mode, DeploymentMode::Copy);
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        "同盘硬链接失败，改为复制：source=" + text_of(m_source) + ", target=" + text_of(m_target)
            + ", error=Operation not permitted (os error 1)"));
}

// The temp name is made new: a link planted there is removed, not written
// through, and a target that appears before the rename is not replaced.
TEST_F(Placement, ACopyNeverWritesThroughALinkNorOverAFileThatAppeared)
{
    auto outside = m_tree.write("outside.txt", "keep me");
    fs::create_symlink(outside, placement_temp_path(m_target));
    EXPECT_EQ(place(InstallMode::Copy).value().mode, DeploymentMode::Copy);
    EXPECT_EQ(m_tree.read("outside.txt"), "keep me");
    EXPECT_EQ(m_tree.read("game/Data/a.esp"), "mod bytes");

    fs::remove(m_target);
    // The rule serves as a hook: it creates the game's file just before the rename and lets the
    // call go on. That is the gap between checking the target and filling it, which only a rename
    // that refuses to replace can close.
    m_faults.set_rule([this](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::RenameNoReplace || call.call == test::FileCall::RenameNoReplaceAt)
            m_tree.write("game/Data/a.esp", "the game's own");
        return std::nullopt;
    });
    EXPECT_EQ(place(InstallMode::Copy).error(),
        "复制失败（" + text_of(m_source) + " → " + text_of(m_target) + "）：File exists (os error 17)");
    EXPECT_EQ(m_tree.read("game/Data/a.esp"), "the game's own");
    // The finished temp copy is removed too, although the failure came at the very last step.
    EXPECT_FALSE(path_exists_no_follow(m_faults, placement_temp_path(m_target)));
}

// Whichever call of a copy fails, the answer names the copy and neither the
// target nor the temp name is left.
TEST_F(Placement, AFailedCopyLeavesNothingBehind)
{
    m_faults.reset();
    (void)place(InstallMode::Copy).value();
    // The clean run tells how many calls there are to fail; each round below fails one of them,
    // counted from 1.
    int const calls = m_faults.calls();
    fs::remove(m_target);
    for (int k = 1; k <= calls; ++k) {
        m_faults.reset();
        // A used batch already knows the device and holds folders open, which would shorten the
        // sequence of calls. A new one makes call k the same call as in the counting run.
        m_sync = SyncBatch();
        m_faults.fail_at(k, ENOSPC);
        auto placed = place(InstallMode::Copy);
        // Call k is entry k - 1 of the log.
        auto const call = m_faults.log().at(static_cast<std::size_t>(k - 1));
        // The folder's device for the sync, the source's folder kept open
        // for the phase and closing the source do not decide the copy; a
        // refused reflink leaves the bytes to copy_file_range.
        if (placed) {
            EXPECT_TRUE(call.call == test::FileCall::DeviceOf || call.call == test::FileCall::Close
                || call.call == test::FileCall::CloneFile
                || (call.call == test::FileCall::Open && call.path == m_source.parent_path()))
                << call.describe();
            EXPECT_EQ(m_tree.read("game/Data/a.esp"), "mod bytes");
            fs::remove(m_target);
            continue;
        }
        // A failure during the first checks can be reported as a missing source or a taken target;
        // later ones name the copy.
        EXPECT_TRUE(placed.error().starts_with("复制失败（") || placed.error().starts_with("MOD 源文件不存在")
            || placed.error().starts_with("部署目标仍存在"))
            << call.describe() << ": " << placed.error();
        // Looks through the real layer, so the check does not meet the fault layer or add to its
        // calls.
        EXPECT_FALSE(path_exists_no_follow(platform::posix_file_layer(), m_target)) << call.describe();
        EXPECT_FALSE(path_exists_no_follow(platform::posix_file_layer(), placement_temp_path(m_target))) << call.describe();
        EXPECT_EQ(m_tree.read("mods/m/a.esp"), "mod bytes");
    }
}

// Every mode, every call failing in turn: either the file is placed whole
// or nothing is at the target, and the library file is untouched.
TEST_F(Placement, AFailureAtAnyCallPlacesAllOrNothing)
{
    for (auto mode : kAllModes) {
        m_faults.reset();
        m_sync = SyncBatch();
        (void)place(mode).value();
        int const calls = m_faults.calls();
        fs::remove(m_target);
        for (int k = 1; k <= calls; ++k) {
            m_faults.reset();
            m_sync = SyncBatch();
            m_faults.fail_at(k, EIO);
            auto placed = place(mode);
            auto const call = m_faults.log().at(static_cast<std::size_t>(k - 1)).describe();
            // Success is allowed even though a call failed: without a setting, for instance, a
            // failed link is followed by a copy. The file must then be whole.
            if (placed)
                EXPECT_EQ(m_tree.read("game/Data/a.esp"), "mod bytes") << call;
            else
                EXPECT_FALSE(path_exists_no_follow(platform::posix_file_layer(), m_target)) << call;
            EXPECT_FALSE(path_exists_no_follow(platform::posix_file_layer(), placement_temp_path(m_target))) << call;
            EXPECT_EQ(m_tree.read("mods/m/a.esp"), "mod bytes") << call;
            // Removing a target that is not there does no harm, so both outcomes can share this
            // line.
            fs::remove(m_target);
        }
    }
}

TEST_F(Placement, APhaseIsSyncedOncePerFileSystem)
{
    for (int i = 0; i < 5; ++i) {
        auto source = m_tree.write("mods/m/f" + std::to_string(i), "x");
        // Odd numbers are copied and even ones linked, two copies and three links, so one batch
        // covers both ways.
        ASSERT_TRUE(place(i % 2 ? InstallMode::Copy : InstallMode::HardLink, source,
            m_tree.path("game/Data/f" + std::to_string(i)))
                        .has_value());
    }
    // No file was synced on its own during the placements; that is left to the flush.
    EXPECT_FALSE(called(test::FileCall::Fsync));
    m_faults.reset();
    // Five files on one file system need one sync, and the flush leaves the batch empty for the
    // next phase.
    ASSERT_TRUE(m_sync.flush(m_faults).has_value());
    int syncs = 0;
    for (auto const& record : m_faults.log())
        syncs += record.call == test::FileCall::SyncFileSystem;
    EXPECT_EQ(syncs, 1);
    EXPECT_TRUE(m_sync.empty());
}

// A phase keeps only a few folders open; one placement holds two of them
// (its source's and its target's), and neither may be closed under it when
// the plan spreads over more folders than are kept: one mod folder into many
// game folders, and many mod folders into one game folder.
TEST_F(Placement, FoldersBeyondTheOpenOnesNeverCloseOneAPlacementHolds)
{
    for (auto mode : {InstallMode::Copy, InstallMode::HardLink}) {
        // The mode is part of each file name, so the second round does not meet targets left by
        // the first.
        auto const run = std::to_string(static_cast<int>(mode));
        m_sync = SyncBatch();
        fs::create_directories(m_tree.path("game/one"));
        for (int i = 0; i < 20; ++i) {
            auto const name = "r" + run + "f" + std::to_string(i);
            auto one_to_many = m_tree.write("mods/one/" + name, name);
            fs::create_directories(m_tree.path("game/many" + std::to_string(i)));
            ASSERT_TRUE(place(mode, one_to_many, m_tree.path("game/many" + std::to_string(i) + "/" + name)).has_value())
                << name;
            auto many_to_one = m_tree.write("mods/many" + std::to_string(i) + "/" + name, name);
            ASSERT_TRUE(place(mode, many_to_one, m_tree.path("game/one/" + name)).has_value()) << name;
        }
        ASSERT_TRUE(m_sync.flush(m_faults).has_value());
        // Spot-checks the last file of each direction, placed after the most folders had been
        // opened and closed.
        EXPECT_EQ(m_tree.read("game/many19/r" + run + "f19"), "r" + run + "f19");
        EXPECT_EQ(m_tree.read("game/one/r" + run + "f19"), "r" + run + "f19");
    }
}

// A batch of copies on four threads through one shared layer: every file is
// placed once, the threads' folders are synced once for their one file system,
// a file system that refuses reflinks is asked once per thread, and a step that
// fails stops the rest and is the failure answered.
TEST_F(Placement, CopiesOnThreadsAreSyncedOnceAndStopAtAFailure)
{
    constexpr std::size_t kFiles = 64;
    constexpr std::size_t kThreads = 4;
    std::vector<std::pair<fs::path, fs::path>> plan;
    // File i goes into folder i % 4, so files 1, 5 and 9 share one folder and several threads may
    // work in the same folder at once.
    auto target_of = [](std::size_t i) { return "game/t" + std::to_string(i % 4) + "/f" + std::to_string(i); };
    for (std::size_t i = 0; i < kFiles; ++i) {
        auto const name = "f" + std::to_string(i);
        fs::create_directories(m_tree.path("game/t" + std::to_string(i % 4)));
        plan.emplace_back(m_tree.write("mods/t/d" + std::to_string(i % 4) + "/" + name, name), m_tree.path(target_of(i)));
    }
    // Refuses each reflink, so the copies go another way and the number of attempts can be
    // counted.
    m_faults.set_rule([](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == test::FileCall::CloneFile)
            return EOPNOTSUPP;
        return std::nullopt;
    });
    std::vector<std::atomic<int>> runs(kFiles);
    auto copy_step = [&](std::size_t index, FileLayer& files, SyncBatch& sync) -> Result<void> {
        // Counts the runs for each index; the counters are atomic because the steps run on several
        // threads.
        ++runs[index];
        TRY(place_deploy_file(files, InstallMode::Copy, plan[index].first, plan[index].second, sync));
        return {};
    };
    ASSERT_TRUE(place_on_threads(m_faults, m_sync, kFiles, kThreads, {}, copy_step).has_value());
    int clones = 0;
    for (auto const& record : m_faults.log())
        clones += record.call == test::FileCall::CloneFile;
    // Each thread asks once and then remembers the refusal. A thread may find no work left, so the
    // count lies between 1 and 4 instead of being exactly 4.
    EXPECT_GE(clones, 1);
    EXPECT_LE(clones, static_cast<int>(kThreads));
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(runs[i], 1) << i;
        EXPECT_EQ(m_tree.read(target_of(i)), "f" + std::to_string(i));
    }
    // Empties the log of the copies, so only the calls of the flush are counted.
    m_faults.reset();
    // The steps used the batches handed to them; this flush of the caller's batch shows that their
    // file systems were passed on.
    ASSERT_TRUE(m_sync.flush(m_faults).has_value());
    int syncs = 0;
    for (auto const& record : m_faults.log())
        syncs += record.call == test::FileCall::SyncFileSystem;
    EXPECT_EQ(syncs, 1);

    constexpr std::size_t kFailing = 37;
    std::atomic<std::size_t> ran {0};
    auto failing = [&](std::size_t index, FileLayer&, SyncBatch&) -> Result<void> {
        ++ran;
        if (index == kFailing)
            return fail("step {} failed", index);
        return {};
    };
    // Only step 37 fails, so the answer is certain. How many other steps ran before the stop
    // depends on timing, so only an upper bound is checked.
    auto answer = place_on_threads(m_faults, m_sync, kFiles, kThreads, {}, failing);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "step 37 failed");
    EXPECT_LE(ran.load(), kFiles);
}

// Neighbouring indexes share a folder, and the file system takes one link
// or unlink at a time in a folder: four threads over four folders of sixteen
// indexes start in four different folders (each held in its first step until
// all four are in theirs) and place every index once. Of two steps that fail
// the lower index is answered, even when it fails after the higher one.
TEST(PlaceOnThreads, EachThreadStartsInAFolderOfItsOwn)
{
    constexpr std::size_t kFolders = 4;
    constexpr std::size_t kPerFolder = 16;
    constexpr std::size_t kIndexes = kFolders * kPerFolder;
    // The steps touch no files; the real layer is there because the call needs one.
    auto& files = platform::posix_file_layer();
    SyncBatch sync;
    std::mutex mutex;
    // Each thread places through a batch of its own.
    std::map<SyncBatch const*, std::size_t> first_folders;
    std::latch all_started(kFolders);
    std::vector<std::atomic<int>> runs(kIndexes);
    auto step = [&](std::size_t index, FileLayer&, SyncBatch& batch) -> Result<void> {
        ++runs[index];
        bool first = false;
        {
            std::lock_guard lock(mutex);
            // The batch's address stands for its thread, and emplace succeeds only on that
            // thread's first step. Index 17 gives folder 17 / 16 = 1.
            first = first_folders.emplace(&batch, index / kPerFolder).second;
        }
        // The wait lies outside the lock: a thread waiting with the mutex held would keep the
        // others from reaching the latch. The latch also needs four threads, since a thread
        // waiting here cannot take a second step.
        if (first)
            all_started.arrive_and_wait();
        return {};
    };
    ASSERT_TRUE(place_on_threads(files, sync, kIndexes, kFolders, {}, step).has_value());
    std::set<std::size_t> folders;
    for (auto const& [batch, folder] : first_folders)
        folders.insert(folder);
    EXPECT_EQ(folders, (std::set<std::size_t> {0, 1, 2, 3}));
    for (std::size_t i = 0; i < kIndexes; ++i)
        EXPECT_EQ(runs[i], 1) << i;

    // Index 20 lies in the second folder and index 40 in the third, so two different threads reach
    // them first.
    constexpr std::size_t kLower = kPerFolder + 4;
    constexpr std::size_t kHigher = 2 * kPerFolder + 8;
    std::latch lower_started(1);
    std::latch higher_failed(1);
    // The latches fix the order: 40 waits until 20 has begun, and 20 returns its failure only
    // after 40 has passed its last wait. The first failure to arrive is thus not simply the one
    // answered.
    auto failing = [&](std::size_t index, FileLayer&, SyncBatch&) -> Result<void> {
        if (index == kLower) {
            lower_started.count_down();
            higher_failed.wait();
        } else if (index == kHigher) {
            lower_started.wait();
            higher_failed.count_down();
        } else {
            return {};
        }
        return fail("step {} failed", index);
    };
    auto answer = place_on_threads(files, sync, kIndexes, kFolders, {}, failing);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "step " + std::to_string(kLower) + " failed");
}

// Two copies held until both have started, so each goes on a thread of its
// own, onto two file systems: the caller's flush syncs both.
TEST_F(Placement, TheFileSystemsOfEveryThreadAreSyncedByTheCaller)
{
    fs::path const shm = "/dev/shm";
    struct stat here {
    }, there {};
    if (::stat(m_tree.root().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    test::TempTree other(shm);
    fs::path const targets[] = {m_target, other.path("a.esp")};
    // Both steps must be under way before either goes on, which one thread taking them in turn
    // could never reach.
    std::latch both(2);
    auto step = [&](std::size_t index, FileLayer& files, SyncBatch& sync) -> Result<void> {
        both.arrive_and_wait();
        TRY(place_deploy_file(files, InstallMode::Copy, m_source, targets[index], sync));
        return {};
    };
    ASSERT_TRUE(place_on_threads(m_faults, m_sync, 2, 2, {}, step).has_value());
    m_faults.reset();
    // Each thread noted one device in its own batch; had only one been handed over, a file system
    // would go without its sync.
    ASSERT_TRUE(m_sync.flush(m_faults).has_value());
    int syncs = 0;
    for (auto const& record : m_faults.log())
        syncs += record.call == test::FileCall::SyncFileSystem;
    EXPECT_EQ(syncs, 2);
}

TEST(VolumeKey, DrivesAndSharesFromTheTextAlone)
{
    struct Case {
        std::string_view path;
        std::optional<std::string> key;
    };
    Case const cases[] = {
        {"D:\\Games\\x", "d:"},
        {"d:/Games/x", "d:"},
        {"\\\\?\\C:\\Games", "c:"},
        {"\\\\Server\\Share\\mods\\a", "\\\\server\\share"},
        {"\\\\?\\UNC\\Server\\Share\\a", "\\\\server\\share"},
        {"C:relative", std::nullopt},
        {"mods\\a.esp", std::nullopt},
        {"/home/user/mods/a.esp", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(volume_key(c.path), c.key) << c.path;
}

TEST(RecordedDeployment, OlderSymbolicLinkEntriesStillRead)
{
    // Texts are trimmed and compared without regard to letter case. symbolic_link is still
    // understood although placing makes only links of the hard kind and copies; an unknown word
    // gives std::nullopt instead of a guess.
    EXPECT_EQ(parse_recorded_deployment("copy"), RecordedDeployment::Copy);
    EXPECT_EQ(parse_recorded_deployment(" Hard_Link "), RecordedDeployment::HardLink);
    EXPECT_EQ(parse_recorded_deployment("symbolic_link"), RecordedDeployment::SymbolicLink);
    EXPECT_EQ(parse_recorded_deployment("junction"), std::nullopt);
}

}
}
