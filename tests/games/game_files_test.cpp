/*
 * Checks how an executable hint becomes a path inside an install folder, and how zip archives in a
 * game's backup folder become a sorted list. The resolver tests build a throwaway tree and compare
 * whole paths, so both the choice of file and its spelling count. The listing tests go through a
 * storage context whose root comes from an environment entry, which the SaveBackupListing
 * constructor sets before a test body runs.
 */
#include "games/game_files.h"

#include <gtest/gtest.h>

#include "storage/storage_fixture.h"
#include "support/temp_tree.h"

namespace korvel::games {
namespace {

using namespace storage;

namespace fs = std::filesystem;

TEST(ResolveGameExecutable, DirectJoinThenDepthFirstWalk)
{
    test::TempTree tree;
    auto const install = tree.path("install");
    tree.write("install/game.exe", "x");
    tree.write("install/bin/tool.exe", "x");
    tree.write("install/d1/d2/d3/deep4.exe", "x");
    tree.write("install/d1/d2/d3/d4/deep5.exe", "x");
    fs::create_directories(install / "Data");

    // The hint is trimmed and matched without regard to case, and the answer carries the spelling
    // on disk: "  Game.EXE " gives install/game.exe.
    EXPECT_EQ(resolve_game_executable(install, "  Game.EXE "), install / "game.exe");
    EXPECT_EQ(resolve_game_executable(install, "bin\\tool.exe"), install / "bin/tool.exe");
    EXPECT_EQ(resolve_game_executable(install, "TOOL.exe"), install / "bin/tool.exe");
    // A direct hit may be a folder, since the Data folder itself comes back. Callers can't take
    // the result to be a regular file.
    EXPECT_EQ(resolve_game_executable(install, "Data"), install / "Data");
    // These two lines fix the depth limit. deep4.exe lies three folders below install and is
    // found, deep5.exe lies four below and is not.
    EXPECT_EQ(resolve_game_executable(install, "deep4.exe"), install / "d1/d2/d3/deep4.exe");
    EXPECT_EQ(resolve_game_executable(install, "deep5.exe"), std::nullopt);
    EXPECT_EQ(resolve_game_executable(install, "   "), std::nullopt);
    // A hint with a folder part gets no second try by file name alone: bin/tool.exe exists, yet
    // "other\\tool.exe" finds nothing.
    EXPECT_EQ(resolve_game_executable(install, "other\\tool.exe"), std::nullopt);
    EXPECT_EQ(resolve_game_executable(tree.path("nowhere"), "game.exe"), std::nullopt);
}

TEST(ResolveGameExecutable, LinkedFoldersAreNotEntered)
{
    test::TempTree tree;
    tree.write("elsewhere/hidden.exe", "x");
    fs::create_directories(tree.path("install"));
    // Through the link hidden.exe would be one folder down, well inside the depth limit, so an
    // empty answer can come only from not following links.
    fs::create_directory_symlink(tree.path("elsewhere"), tree.path("install/link"));
    EXPECT_EQ(resolve_game_executable(tree.path("install"), "hidden.exe"), std::nullopt);
}

class SaveBackupListing : public storage::test_support::StorageFixture {
protected:
    SaveBackupListing() { m_env[std::string(kStorageDirEnv)] = m_tree.path("store").string(); }
    fs::path dir() const { return m_tree.path("store/backups/g1"); }
    void archive(std::string const& name, std::int64_t unix_time)
    {
        write(dir() / name, "zip");
        // The time is set after the write, because writing would stamp the file with the present.
        // The clock conversion is needed as file_clock need not count from 1970.
        auto const time = std::chrono::file_clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(unix_time)));
        fs::last_write_time(dir() / name, time);
    }
};

TEST(SaveBackupEntries, OnlyZipInAnyCaseAndNoTimeBefore1970)
{
    test::TempTree tree;
    tree.write("a.ZIP", "12345");
    tree.write("b.zipx", "");
    tree.write("c.7z", "");
    tree.write("old.zip", "");
    // 1960 is a negative number of Unix seconds. The archive must still yield an entry, with its
    // time left empty.
    fs::last_write_time(tree.path("old.zip"),
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(1960) / 1 / 1))));
    auto a = save_backup_entry_from_dir_entry(fs::directory_entry(tree.path("a.ZIP")));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->file_name, "a.ZIP");
    EXPECT_EQ(a->size_bytes, 5u);
    EXPECT_TRUE(a->modified_unix);
    EXPECT_FALSE(save_backup_entry_from_dir_entry(fs::directory_entry(tree.path("b.zipx"))));
    EXPECT_FALSE(save_backup_entry_from_dir_entry(fs::directory_entry(tree.path("c.7z"))));
    auto old = save_backup_entry_from_dir_entry(fs::directory_entry(tree.path("old.zip")));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->modified_unix, std::nullopt);
}

TEST_F(SaveBackupListing, FirstListingCreatesTheEmptyFolder)
{
    EXPECT_TRUE(list_save_backups(m_context, "g1").value().empty());
    EXPECT_TRUE(fs::is_directory(dir()));
}

TEST_F(SaveBackupListing, ZipArchivesNewestFirst)
{
    archive("b.zip", 100);
    archive("a.ZIP", 300);
    archive("c.zip", 200);
    // This has the latest time, 400, so it would head the list if ".zip" anywhere in the name were
    // enough.
    archive("old.zip.bak", 400);
    auto entries = list_save_backups(m_context, "g1").value();
    std::vector<std::string> names;
    for (auto const& entry : entries)
        names.push_back(entry.file_name);
    EXPECT_EQ(names, (std::vector<std::string> {"a.ZIP", "c.zip", "b.zip"}));
    EXPECT_EQ(entries[0].modified_unix, 300u);
    EXPECT_EQ(entries[0].size_bytes, 3u);
    EXPECT_EQ(entries[0].path, (dir() / "a.ZIP").string());
}

TEST_F(SaveBackupListing, GameIdMustBeOneFolderName)
{
    for (auto id : {"", ".", "..", "a/b", "a\\b", "C:x"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(list_save_backups(m_context, id));
    }
    // A valid id makes its folder on the first listing, so the missing backups folder shows that
    // these ids are refused before anything is created.
    EXPECT_FALSE(fs::exists(m_tree.path("store/backups")));
}

}
}
