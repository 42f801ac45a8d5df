// Sequences that once lost a game's file or reached outside the game: a game
// folder swapped for a link, a foreign write in the middle of an enable, a
// full disk under a disable, special files at targets.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include "deploy/enable.h"
#include "deploy/environment.h"
#include "deploy/install_modes.h"
#include "deploy/uninstall.h"
#include "deploy_fixture.h"
#include "support/tree_snapshot.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

// What a tree holds, by bytes and link texts.
std::map<std::string, std::string> contents_below(fs::path const& root)
{
    std::map<std::string, std::string> out;
    for (auto const& [path, entry] : korvel::test::snapshot_tree(root).entries)
        out[path] = entry.type == FileType::Regular ? entry.sha256
            : entry.type == FileType::Symlink       ? "link:" + entry.link_target
                                                    : "dir";
    return out;
}

class NoLoss : public test_support::DeployFixture {
protected:
    using test_support::DeployFixture::DeployFixture;

    Result<void> enable(std::string const& name = "A") { return enable_mod_deployment(m_context, m_game, mods(), name); }
    Result<std::vector<std::string>> uninstall(std::string const& name = "A")
    {
        return uninstall_mod_files(m_context, m_game, mods(), name);
    }
    std::string at(std::string const& relative) { return m_tree.read((game() / relative).string()); }
};

// A game folder (or a folder in it) swapped for a link to an outside folder
// that holds files equal to the mod's: the disable refuses, and the outside
// folder stays as it was byte for byte; the same for an enable.
TEST_F(NoLoss, NothingOutsideTheGameIsReachedThroughALink)
{
    for (auto const* linked : {"game", "game/Data"}) {
        SCOPED_TRACE(linked);
        reset_dirs();
        fs::remove_all(m_tree.path("outside"));
        fs::remove_all(m_tree.path("moved"));
        write(game() / "Data/a.txt", "original a");
        write(mods() / "A/Data/a.txt", "mod a");
        write(mods() / "A/Data/new.txt", "mod new");
        ASSERT_TRUE(enable());

        // The outside folder looks like the deployed game: a file equal to the
        // mod's, one that is not, and one the game had.
        auto outside = m_tree.path("outside");
        auto data = std::string(linked) == "game" ? outside / "Data" : outside;
        write(data / "a.txt", "mod a");
        write(data / "new.txt", "someone's new");
        write(data / "kept.txt", "kept");
        auto before = contents_below(outside);
        auto swapped = m_tree.path(linked);
        fs::rename(swapped, m_tree.path("moved"));
        fs::create_directory_symlink(outside, swapped);

        auto done = uninstall();
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find("部署路径经过符号链接，已阻止："), std::string::npos) << done.error();
        EXPECT_EQ(contents_below(outside), before);
        EXPECT_FALSE(fs::exists(store() / "displaced/g1"));
        EXPECT_EQ(record("A").enabled, true);
        // The retry, the next start, finds no journal left to carry through the link.
        EXPECT_FALSE(fs::exists(store() / "deploy-journal/g1.json"));

        write(mods() / "B/Data/kept.txt", "mod b");
        auto enabled = enable("B");
        ASSERT_FALSE(enabled);
        EXPECT_NE(enabled.error().find("部署路径经过符号链接，已阻止："), std::string::npos) << enabled.error();
        EXPECT_EQ(contents_below(outside), before);

        // With the real folder back, the disable puts the original back.
        fs::remove(swapped);
        fs::rename(m_tree.path("moved"), swapped);
        ASSERT_TRUE(uninstall());
        EXPECT_EQ(at("Data/a.txt"), "original a");
        EXPECT_FALSE(fs::exists(game() / "Data/new.txt"));
        fs::remove_all(mods() / "B");
    }
}

// Someone writes the target after the original was cleared and before the
// mod's file is placed, and the enable then fails: its undo moves that file
// aside and puts the original back, so the next enable of the same mod, which
// clears the mod's old backup sets, cannot take the original with them.
TEST_F(NoLoss, AnUndoneEnableKeepsTheOriginalAndMovesTheForeignFileAside)
{
    write(game() / "Data/a.txt", "original a");
    write(mods() / "A/Data/a.txt", "mod a");
    auto target = game() / "Data/a.txt";
    bool written = false;
    m_layer.set_rule([&](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        bool places = call.call == korvel::test::FileCall::Link || call.call == korvel::test::FileCall::LinkAt
            || call.call == korvel::test::FileCall::OpenAt || call.call == korvel::test::FileCall::Open;
        if (written || !places || fs::exists(fs::symlink_status(target)))
            return std::nullopt;
        std::ofstream(target) << "someone else's";
        written = true;
        return EIO;
    });
    auto failed = enable();
    m_layer.set_rule({});
    ASSERT_TRUE(written);
    ASSERT_FALSE(failed);
    EXPECT_EQ(at("Data/a.txt"), "original a");
    bool kept_aside = false;
    for (auto const& [path, sha] : korvel::test::file_hashes(store() / "displaced"))
        kept_aside = kept_aside || m_tree.read(path.string()) == "someone else's";
    EXPECT_TRUE(kept_aside);

    ASSERT_TRUE(enable());
    EXPECT_EQ(at("Data/a.txt"), "mod a");
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(at("Data/a.txt"), "original a");
}

// A FIFO at a target is never opened (it would hold the enable, and the game's
// lock, for ever): the enable refuses with a clear text and changes nothing.
TEST_F(NoLoss, AFifoAtATargetIsRefusedWithoutBeingOpened)
{
    write(mods() / "A/Data/pipe", "mod pipe");
    write(mods() / "A/Data/b.txt", "mod b");
    fs::create_directories(game() / "Data");
    ASSERT_EQ(::mkfifo((game() / "Data/pipe").c_str(), 0600), 0);
    auto before = contents_below(game());
    auto done = enable();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "部署目标是管道、套接字或设备文件，已阻止：" + (game() / "Data/pipe").string());
    EXPECT_EQ(contents_below(game()), before);
    EXPECT_FALSE(record("A").enabled.value_or(false));
}

// One backup gone, two mods enabled: the environment restore still takes both
// out and puts every other original back, and names the one it could not.
TEST_F(NoLoss, AMissingBackupStopsOnlyItsOwnTarget)
{
    write(game() / "Data/a.txt", "original a");
    write(game() / "Data/b.txt", "original b");
    write(game() / "Data/c.txt", "original c");
    write(mods() / "A/Data/a.txt", "mod a");
    write(mods() / "A/Data/b.txt", "mod b");
    write(mods() / "B/Data/c.txt", "mod c");
    write(mods() / "B/Data/d.txt", "mod d");
    ASSERT_TRUE(enable("A"));
    ASSERT_TRUE(enable("B"));
    for (auto const& entry : record("A").installed_files) {
        if (entry.original_path == "Data\\a.txt")
            fs::remove(*entry.backup_path);
    }
    m_game.mods_dir = mods().string();

    auto restored = restore_game_environment(m_context, m_game);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->message, "已还原环境，卸载 2 个模组并恢复备份文件。\n备份文件不存在，该文件未还原：" + (game() / "Data/a.txt").string());
    EXPECT_FALSE(fs::exists(game() / "Data/a.txt"));
    EXPECT_EQ(at("Data/b.txt"), "original b");
    EXPECT_EQ(at("Data/c.txt"), "original c");
    EXPECT_FALSE(fs::exists(game() / "Data/d.txt"));
    EXPECT_EQ(record("A").enabled, false);
    EXPECT_EQ(record("B").enabled, false);
    EXPECT_TRUE(record("A").installed_files.empty());
}

// An entry of an older record without `targetPath` is found from the install
// folder and its `originalPath`, and its original goes back.
TEST_F(NoLoss, ALegacyEntryWithoutATargetPathIsPutBack)
{
    write(mods() / "L/Data/l.txt", "mod l");
    write(game() / "Data/l.txt", "mod l");
    auto backup = write(store() / "mod-replacements/g1/L/1/Data/l.txt", "original l");
    model::SidecarModMetadata legacy;
    legacy.enabled = true;
    model::SidecarInstalledFile entry;
    entry.original_path = "Data\\l.txt";
    entry.source_relative_path = "Data\\l.txt";
    entry.target_relative_path = "Data\\l.txt";
    entry.backup_path = backup.string();
    entry.deployment_mode = "copy";
    legacy.installed_files = {entry};
    put_record("L", legacy);

    auto done = uninstall("L");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(at("Data/l.txt"), "original l");
    EXPECT_EQ(record("L").enabled, false);
    EXPECT_TRUE(record("L").installed_files.empty());
}

// The game's own empty folder on a target's path stays when the mod goes, and
// a link the mod replaced comes back as that link (never read through).
TEST_F(NoLoss, TheGamesOwnFoldersAndLinksComeBackAsTheyWere)
{
    fs::create_directories(game() / "Data/Empty");
    write(game() / "real.cfg", "the game's real cfg");
    fs::create_symlink("../real.cfg", game() / "Data/link.cfg");
    write(mods() / "A/Data/Empty/new.txt", "mod new");
    write(mods() / "A/Data/link.cfg", "mod cfg");
    auto before = contents_below(game());
    ASSERT_TRUE(enable());
    EXPECT_EQ(at("Data/link.cfg"), "mod cfg");
    EXPECT_EQ(at("real.cfg"), "the game's real cfg");

    auto done = uninstall();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(contents_below(game()), before);
    EXPECT_TRUE(fs::is_symlink(game() / "Data/link.cfg"));
}

// A copy edited in place, its size kept and its time put back, is no longer
// the mod's: the disable moves it aside instead of deleting it.
TEST_F(NoLoss, ASameSizeEditWithItsTimePutBackIsMovedAsideNotDeleted)
{
    write(game() / "Data/a.txt", "original a");
    write(mods() / "A/Data/a.txt", "mod bytes!");
    ASSERT_TRUE(set_mod_install_mode(m_context, "g1", "A", "copy"));
    ASSERT_TRUE(enable());
    auto target = game() / "Data/a.txt";
    struct stat placed { };
    ASSERT_EQ(::stat(target.c_str(), &placed), 0);
    {
        int fd = ::open(target.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "user edit!", 10), 10);
        ::close(fd);
    }
    timespec times[2] = {placed.st_atim, placed.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);

    auto done = uninstall();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(at("Data/a.txt"), "original a");
    bool kept_aside = false;
    for (auto const& [path, sha] : korvel::test::file_hashes(store() / "displaced"))
        kept_aside = kept_aside || m_tree.read(path.string()) == "user edit!";
    EXPECT_TRUE(kept_aside);
}

// A disable on a disk with 1 MiB free puts a 3 MiB original back: a backup
// on the same file system goes back by rename, so no byte has to be written.
TEST(NoLossOnAFullDisk, ADisableWithOneMebibyteFreePutsEveryOriginalBack)
{
    auto base = fs::temp_directory_path() / ("korvel-full-disk-" + std::to_string(::getpid()));
    fs::create_directories(base);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", base.c_str(), "tmpfs", 0, "size=16m") != 0) {
        fs::remove_all(base);
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(errno)
                     << "); the full-disk disable is not run";
    }
    {
        struct OnVolume : NoLoss {
            explicit OnVolume(fs::path const& base)
                : NoLoss(base)
            {
            }
            void TestBody() override { }
            void run()
            {
                std::string big(3 << 20, 'o');
                write(game() / "Data/big.bin", big);
                write(game() / "Data/small.txt", "original small");
                write(mods() / "A/Data/big.bin", "mod big");
                write(mods() / "A/Data/small.txt", "mod small");
                ASSERT_TRUE(enable());
                ASSERT_EQ(at("Data/big.bin"), "mod big");

                // Fill the volume up to the last mebibyte.
                struct statvfs volume { };
                ASSERT_EQ(::statvfs(store().c_str(), &volume), 0);
                auto free = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
                ASSERT_GT(free, 2u << 20);
                {
                    std::ofstream filler(m_tree.path("filler"), std::ios::binary);
                    filler << std::string(free - (1u << 20), 'f');
                }

                auto done = uninstall();
                ASSERT_TRUE(done) << done.error();
                EXPECT_EQ(at("Data/big.bin"), big);
                EXPECT_EQ(at("Data/small.txt"), "original small");
                EXPECT_EQ(record("A").enabled, false);
                EXPECT_FALSE(fs::exists(store() / "deploy-journal/g1.json"));
            }
        } test(base);
        test.run();
    }
    ::umount2(base.c_str(), MNT_DETACH);
    fs::remove_all(base);
}

}
}

namespace korvel::deploy {
namespace {

// Two mods over the same files, enabled and disabled over each other fifteen
// times in each mode (enable X, disable Y, enable Y, disable X): the records
// keep what the second round left and the storage root no more backups, Y's
// files stand after every round, and the game's own come back at the end.
TEST_F(NoLoss, SwitchingTwoModsOverEachOtherKeepsRecordsAndBackupsBounded)
{
    auto backup_files = [&] {
        std::size_t count = 0;
        for (auto const& [relative, entry] : korvel::test::snapshot_tree(store()).entries)
            count += entry.type == FileType::Regular && relative.starts_with("mod-replacements/") ? 1 : 0;
        return count;
    };
    for (std::string const mode : {"copy", "hard_link"}) {
        SCOPED_TRACE(mode);
        reset_dirs();
        for (int i = 0; i < 3; ++i) {
            auto const name = "Data/f" + std::to_string(i) + ".esp";
            write(game() / name, "game " + std::to_string(i));
            write(mods() / "X" / name, "x " + std::to_string(i));
            write(mods() / "Y" / name, "y " + std::to_string(i));
        }
        ASSERT_TRUE(set_mod_install_mode(m_context, "g1", "X", mode));
        ASSERT_TRUE(set_mod_install_mode(m_context, "g1", "Y", mode));
        std::size_t entries_then = 0;
        std::size_t backups_then = 0;
        for (int round = 1; round <= 15; ++round) {
            ASSERT_TRUE(enable("X"));
            ASSERT_TRUE(uninstall("Y"));
            ASSERT_TRUE(enable("Y"));
            ASSERT_TRUE(uninstall("X"));
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(at("Data/f" + std::to_string(i) + ".esp"), "y " + std::to_string(i)) << "round " << round;
            auto entries = record("X").installed_files.size() + record("Y").installed_files.size();
            if (round == 2) {
                entries_then = entries;
                backups_then = backup_files();
            }
            if (round > 2) {
                ASSERT_EQ(entries, entries_then) << "round " << round;
                ASSERT_EQ(backup_files(), backups_then) << "round " << round;
            }
        }
        // At most three claims a file: the game's own below, one waiting, the one on top.
        EXPECT_LE(entries_then, 9u);
        ASSERT_TRUE(uninstall("Y"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(at("Data/f" + std::to_string(i) + ".esp"), "game " + std::to_string(i));
        EXPECT_TRUE(record("X").installed_files.empty());
        EXPECT_TRUE(record("Y").installed_files.empty());
        EXPECT_EQ(backup_files(), 0u);
    }
}

}
}
