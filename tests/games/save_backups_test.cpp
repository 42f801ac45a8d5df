/*
 * These tests run backup creation, listing, pruning, restore and deletion against real archives in
 * a temporary tree and check both the returned result and what is left on disk. Archives are read
 * and built directly with libzip, so their contents are judged apart from the code under test. The
 * tests share a game "g1" and a manual clock, which makes timestamped names exact. A replaceable
 * file layer injects errno values or crashes at chosen calls. It has to be set in the context
 * before the operation it should affect.
 */
#include <algorithm>
#include <fstream>
#include <map>

#include <zip.h>

#include <gtest/gtest.h>

#include "games/save_backups.h"
#include "saves_fixture.h"
#include "games/game_files.h"
#include "support/crash_runner.h"
#include "support/fault_file_layer.h"
#include "support/manual_clock.h"

namespace korvel::games {
namespace {

namespace fs = std::filesystem;

// Serves both directions: read_zip fills it from an archive and write_zip turns it into one. An
// entry written without a method is deflated, so a test that needs its bytes at full length in the
// file must ask for ZIP_CM_STORE.
struct ZipEntry {
    std::string name;
    std::string data;
    std::int32_t method = ZIP_CM_DEFLATE;
};

// Reads every entry of an archive the way any ZIP reader would.
std::vector<ZipEntry> read_zip(fs::path const& path)
{
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so an
    // inconsistent archive fails to open. A failed open is recorded as a test failure and yields
    // an empty vector. ASSERT_NE cannot be used here because it returns without a value.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_NE(archive, nullptr) << path;
    std::vector<ZipEntry> entries;
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        // The string is sized from the entry's uncompressed length before the read, since
        // zip_fread writes straight into its buffer. A directory entry has size zero and gives
        // empty data.
        ZipEntry entry {stat.name, std::string(stat.size, '\0'), stat.comp_method};
        if (zip_file_t* file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, entry.data.data(), stat.size);
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    // The archive was only read, so it is discarded rather than closed; nothing is written back.
    zip_discard(archive);
    return entries;
}

// Entries are written in vector order, each with its own compression method. The ASSERT macros
// leave only this helper, so a caller goes on after a failure, which the test still reports.
void write_zip(fs::path const& path, std::vector<ZipEntry> const& entries)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (auto const& entry : entries) {
        // The last argument 0 leaves ownership of the bytes with the caller. libzip reads them as
        // late as zip_close, so `entries` must stay alive and unchanged until then. A temporary
        // vector in the call is enough, because it lives to the end of the full expression.
        auto* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        auto index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, index, entry.method, 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Registers "g1" with blanks around its name, so each archive name made from it also exercises
// trimming. The saves folder is only configured, not created: a test that needs it must write a
// file into it or create it first.
class SaveBackups : public test_support::SavesFixture {
protected:
    SaveBackups() { add_game("g1", " Elden Ring ", m_tree.path("saves").string()); }

    // Makes one backup and then moves the clock on by a second. Archive names resolve to seconds,
    // so successive calls get different ones, such as 221320 and then 221321. On failure it
    // records the error and returns an empty path.
    fs::path create()
    {
        auto made = create_save_backup_impl(m_context, "g1", m_clock);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        m_clock.advance(std::chrono::seconds(1));
        return made ? fs::path(*made->path) : fs::path();
    }

    // Starts at 1700000000 seconds, which is 2023-11-14 22:13:20 UTC, the time seen in the
    // expected file names. It stands still unless a test or create() advances it.
    test::ManualClock m_clock;
};

// Covers a nested file, a file with a non-ASCII name and an empty folder. The empty folder matters
// because it can only survive a backup as an entry of its own.
TEST_F(SaveBackups, ArchiveHoldsTheSavesFolderInWalkOrder)
{
    m_tree.write("saves/profile/slot1.sav", "slot one");
    m_tree.write("saves/存档一.sav", "第一个");
    fs::create_directories(m_tree.path("saves/a"));
    auto archive = create();
    EXPECT_EQ(archive, backups("g1") / "Elden Ring-存档-20231114_221320.zip");
    EXPECT_EQ(names_in(backups("g1")), std::vector<std::string> {"Elden Ring-存档-20231114_221320.zip"});

    auto entries = read_zip(archive);
    std::map<std::string, ZipEntry> by_name;
    std::vector<std::string> order;
    for (auto const& entry : entries) {
        by_name[entry.name] = entry;
        order.push_back(entry.name);
    }
    // Four entries are two files plus "profile/" and "a/". The size is asserted before the lookups
    // because operator[] would insert an empty entry for a missing name.
    ASSERT_EQ(by_name.size(), 4U);
    EXPECT_EQ(by_name["profile/slot1.sav"].data, "slot one");
    EXPECT_EQ(by_name["profile/slot1.sav"].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(by_name["存档一.sav"].data, "第一个");
    EXPECT_EQ(by_name["a/"].method, ZIP_CM_STORE);
    EXPECT_EQ(by_name["profile/"].method, ZIP_CM_STORE);
    // Gives the position of a name in archive order, or the entry count if it is absent. A folder
    // must come before its contents, so "profile/" needs the smaller index.
    auto at = [&](std::string const& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("profile/"), at("profile/slot1.sav"));
}

// A name with a colon is not stripped of it but replaced as a whole by the fallback word, as is a
// name of blanks only. Surrounding blanks are trimmed and non-ASCII names are kept.
TEST_F(SaveBackups, NamesComeFromTheGameOrFallBack)
{
    struct Case {
        std::string name;
        std::string expected;
    } const cases[] = {
        {" Elden Ring ", "Elden Ring-存档-20231114_221320.zip"},
        {"A: B", "存档-存档-20231114_221320.zip"},
        {"艾尔登法环", "艾尔登法环-存档-20231114_221320.zip"},
        {"   ", "存档-存档-20231114_221320.zip"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(save_backup_file_name(c.name, m_clock), c.expected) << c.name;

    // The time is the clock's local time, wherever the day changes.
    m_clock.set_utc_offset(std::chrono::hours(8));
    // Eight hours after 22:13:20 is 06:13:20 on the 15th, so the date in the name moves forward.
    EXPECT_EQ(save_backup_file_name("Game", m_clock), "Game-存档-20231115_061320.zip");
    // Going back 23 hours 30 minutes from 22:13:20 on the 14th gives 22:43:20 on the 13th. The
    // offset includes minutes, so rounding it to whole hours would show.
    m_clock.set_utc_offset(-std::chrono::minutes(23 * 60 + 30));
    EXPECT_EQ(save_backup_file_name("Game", m_clock), "Game-存档-20231113_224320.zip");
}

// Three different refusals: an unknown id, a game with no saves folder configured, and "g1", whose
// folder is configured but does not exist because nothing here creates it. The final check also
// passes if the backups folder itself was not created.
TEST_F(SaveBackups, CreateRefusesWithoutGameOrSaves)
{
    add_game("nosaves", "No Saves", std::nullopt);
    auto missing_game = create_save_backup_impl(m_context, "other", m_clock);
    auto no_saves = create_save_backup_impl(m_context, "nosaves", m_clock);
    auto saves_missing = create_save_backup_impl(m_context, "g1", m_clock);
    EXPECT_EQ(missing_game.error(), "未找到对应的游戏。");
    EXPECT_EQ(no_saves.error(), "当前游戏还没有配置存档目录。");
    EXPECT_EQ(saves_missing.error(), "存档目录不存在。");
    EXPECT_TRUE(names_in(backups("g1")).empty());
}

TEST_F(SaveBackups, AFailedBackupLeavesNoArchive)
{
    m_tree.write("saves/good.sav", "good");
    // Opening a link whose target is missing fails with ENOENT, which makes the backup fail on an
    // entry that is present in the listing.
    fs::create_symlink(m_tree.path("nowhere"), m_tree.path("saves/broken.sav"));
    auto made = create_save_backup_impl(m_context, "g1", m_clock);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(backups("g1")).empty());

    // The broken link has to go first, or its ENOENT could hide the second case. A link to a
    // folder is not walked as a folder: it is read like a file, which gives EISDIR.
    fs::remove(m_tree.path("saves/broken.sav"));
    fs::create_directories(m_tree.path("elsewhere"));
    fs::create_directory_symlink(m_tree.path("elsewhere"), m_tree.path("saves/linked"));
    auto linked = create_save_backup_impl(m_context, "g1", m_clock);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(names_in(backups("g1")).empty());
}

// The modification times disagree with the order of creation, so the test shows that listing and
// pruning go by file time and not by the time in the name.
TEST_F(SaveBackups, ListsNewestFirstAndPrunesTheOldest)
{
    fs::create_directories(m_tree.path("saves"));
    std::vector<fs::path> made {create(), create(), create()};
    // The file clock may have another epoch than the system clock, so the Unix epoch is converted
    // once and small offsets are added to it. Times 300, 100 and 200 list as made[0], made[2],
    // made[1].
    auto const epoch = std::chrono::file_clock::from_sys(std::chrono::sys_seconds {});
    long const times[] = {300, 100, 200};
    for (int i = 0; i < 3; ++i)
        fs::last_write_time(made[i], epoch + std::chrono::seconds(times[i]));

    auto listed = games::list_save_backups(m_context, "g1");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3U);
    EXPECT_EQ((*listed)[0].path, made[0].string());
    EXPECT_EQ((*listed)[1].path, made[2].string());
    EXPECT_EQ((*listed)[2].path, made[1].string());

    // The number is how many backups to keep. With three present, keeping 3 removes none, keeping
    // 1 removes the two older ones, and keeping 0 removes the last. A further call finds nothing
    // and still succeeds.
    EXPECT_EQ(prune_save_backups_impl(m_context, "g1", 3)->message, "没有需要清理的旧备份。");
    auto pruned = prune_save_backups_impl(m_context, "g1", 1);
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->message, "已清理 2 个旧备份。");
    EXPECT_EQ(pruned->path, std::nullopt);
    EXPECT_EQ(names_in(backups("g1")), std::vector<std::string> {made[0].filename().string()});
    EXPECT_EQ(prune_save_backups_impl(m_context, "g1", 0)->message, "已清理 1 个旧备份。");
    EXPECT_EQ(prune_save_backups_impl(m_context, "g1", 0)->message, "没有需要清理的旧备份。");
}

// The system reads a path only up to a NUL, so "..\0" would list and prune
// the storage root itself.
TEST_F(SaveBackups, AnIdWithANulNamesNoFolder)
{
    m_tree.write("root/keep.zip", "kept");
    // The explicit length keeps the NUL in the string; built from the literal alone, the id would
    // end after the two dots.
    std::string const id("..\0", 3);
    EXPECT_FALSE(games::list_save_backups(m_context, id));
    EXPECT_FALSE(prune_save_backups_impl(m_context, id, 0));
    EXPECT_EQ(m_tree.read("root/keep.zip"), "kept");
}

// The same archive is restored in both modes. Between backup and restore one file changes, one is
// added and one folder is removed, so each kind of difference is covered.
TEST_F(SaveBackups, RestoreMergesOrReplaces)
{
    m_tree.write("saves/x.sav", "old x");
    m_tree.write("saves/sub/deep.sav", "deep");
    auto archive = create();
    m_tree.write("saves/x.sav", "changed x");
    m_tree.write("saves/y.sav", "y");
    fs::remove_all(m_tree.path("saves/sub"));

    // Merging puts back x.sav and the removed sub/deep.sav but leaves y.sav, which the archive
    // does not hold.
    auto merged = restore_save_backup_impl(m_context, "g1", archive.string(), false, m_clock);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->message, "存档备份已恢复。");
    EXPECT_EQ(merged->path, m_tree.path("saves").string());
    EXPECT_EQ(m_tree.read("saves/x.sav"), "old x");
    EXPECT_EQ(m_tree.read("saves/y.sav"), "y");
    EXPECT_EQ(m_tree.read("saves/sub/deep.sav"), "deep");

    // Replacing drops y.sav as well. The listing of the tree root shows that no working folder
    // stays beside the saves after success.
    auto replaced = restore_save_backup_impl(m_context, "g1", archive.string(), true, m_clock);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(names_in(m_tree.path("saves")), (std::vector<std::string> {"sub", "x.sav"}));
    EXPECT_EQ(names_in(m_tree.root()), (std::vector<std::string> {"roaming", "root", "saves"}));
}

TEST_F(SaveBackups, ReplacingSavesThatCannotMoveKeepsThemUntilTheCopyStands)
{
    m_tree.write("saves/x.sav", "old x");
    auto archive = create();
    m_tree.write("saves/x.sav", "changed x");
    m_tree.write("saves/y.sav", "y");
    // The saves folder is a mount point: it cannot be renamed, and nothing
    // renames across its edge.
    auto const saves = fs::canonical(m_tree.path("saves"));
    // The canonical path is used on the saves side, so links in the temporary path do not spoil
    // the comparison made for each rename.
    auto const inside = [&](fs::path const& path) { return storage::path_within(path, saves); };
    test::FaultFileLayer files;
    files.set_rule([&](test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call != test::FileCall::Rename)
            return std::nullopt;
        // The order of the checks gives the folder itself EBUSY, as for a busy mount point, while
        // a rename with just one end inside gets EXDEV. Renames wholly inside or wholly outside go
        // through, and other kinds of call are not affected.
        if (storage::same_path(call.path, saves))
            return EBUSY;
        if (inside(call.path) != inside(call.second))
            return EXDEV;
        return std::nullopt;
    });
    // Installed only after create(), so the rule applies to the restore alone.
    m_context.files = &files;
    auto replaced = restore_save_backup_impl(m_context, "g1", archive.string(), true, m_clock);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(names_in(saves), std::vector<std::string> {"x.sav"});
    EXPECT_EQ(m_tree.read("saves/x.sav"), "old x");
    EXPECT_EQ(names_in(m_tree.root()), (std::vector<std::string> {"roaming", "root", "saves"}));
}

// The saves as files and their contents, for comparing whole folders.
std::map<std::string, std::string> saves_in(fs::path const& folder)
{
    // Keys are paths relative to the folder, such as "sub/y.sav", so two trees at different places
    // compare equal. Empty folders leave no trace in the map. A missing folder gives an empty map,
    // because errors end the loop instead of throwing.
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            found[it->path().lexically_relative(folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}

// A restore failing or stopping at any file call loses no save: with
// overwrite the saves are the old ones or the backup's (after a crash the old
// ones may wait beside them, moved aside whole); a merge leaves each file old
// or the backup's, and the files the backup lacks as they were.
TEST_F(SaveBackups, ARestoreFailingOrStoppingAtAnyCallLosesNoSave)
{
    m_tree.write("saves/x.sav", "backed up x");
    m_tree.write("saves/sub/y.sav", "backed up y");
    auto const archive = create();
    // Taken before prepare() replaces the files, since this is the state that a complete restore
    // has to produce.
    std::map<std::string, std::string> const backed_up = saves_in(m_tree.path("saves"));
    // Both shared files differ from the backup, and z.sav exists only here. A mix of old and
    // restored files therefore equals neither map.
    std::map<std::string, std::string> const old {{"x.sav", "old x"}, {"sub/y.sav", "old y"}, {"z.sav", "z"}};
    test::FaultFileLayer files;
    m_context.files = &files;
    Result<model::MessageResult> restored;
    // Each sweep round must start from the same state, so working folders left by an earlier
    // failure or crash are removed before the old saves are written again.
    auto prepare = [&] {
        for (auto const& name : names_in(m_tree.root())) {
            if (name.starts_with(".saves"))
                fs::remove_all(m_tree.path(name));
        }
        fs::remove_all(m_tree.path("saves"));
        for (auto const& [name, content] : old)
            m_tree.write("saves/" + name, content);
    };
    // True only if a folder set aside holds exactly the old saves; one with some of the files
    // missing does not count.
    auto moved_aside = [&] {
        for (auto const& name : names_in(m_tree.root())) {
            if (name.starts_with(".saves.old-") && saves_in(m_tree.path(name)) == old)
                return true;
        }
        return false;
    };
    // Every step of the restore is a call of the layer, so the sweeps below
    // reach the extraction's writes and the folder's permissions as well.
    prepare();
    files.reset();
    ASSERT_TRUE(restore_save_backup_impl(m_context, "g1", archive.string(), true, m_clock));
    auto const calls = files.log();
    for (auto wanted : {test::FileCall::Write, test::FileCall::SetPermissions})
        EXPECT_TRUE(std::ranges::any_of(calls, [&](auto const& call) { return call.call == wanted; }))
            << test::file_call_name(wanted);
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "merge");
        // Overwrite is judged on the whole folder, so half old and half restored fails. The folder
        // set aside is accepted only after a crash: a restore that returns an error must have left
        // complete saves in place. Merge is judged file by file, and z.sav, which has no
        // counterpart in the backup, must keep its old content.
        auto check = [&](int k, bool crashed) {
            auto now = saves_in(m_tree.path("saves"));
            if (overwrite) {
                EXPECT_TRUE(now == old || now == backed_up || (crashed && moved_aside())) << "call " << k;
                return;
            }
            for (auto const& [name, content] : old) {
                auto found = now.find(name);
                ASSERT_NE(found, now.end()) << "call " << k << ": " << name;
                auto backup = backed_up.find(name);
                EXPECT_TRUE(found->second == content || (backup != backed_up.end() && found->second == backup->second))
                    << "call " << k << ": " << name;
            }
        };
        // Counts the rounds in which the restore reported an error. The lower bound below keeps
        // the sweep from passing without an injected fault ever reaching the caller.
        int failures = 0;
        test::sweep_failures(files, EIO, {
                                             .prepare = prepare,
                                             .operation = [&] { restored = restore_save_backup_impl(m_context, "g1", archive.string(), overwrite, m_clock); },
                                             .check = [&](int k, bool completed) {
                check(k, false);
                failures += restored ? 0 : 1;
                if (completed) {
                    ASSERT_TRUE(restored) << restored.error();
                }
                // A fault need not make the restore fail, so an error is not demanded here. If
                // there is one, it must carry the text of the injected EIO and not that of a later
                // step.
                if (!restored) {
                    EXPECT_EQ(restored.error(), os_error_text(EIO));
                }
                // What a failed clean-up step leaves is the restore's own working
                // folders beside the saves, nothing else.
                auto beside = names_in(m_tree.root());
                std::erase_if(beside, [](auto const& name) { return name.starts_with(".saves."); });
                EXPECT_EQ(beside, (std::vector<std::string> {"roaming", "root", "saves"})) << k; },
                                         });
        EXPECT_GE(failures, 3);
        int rounds = test::sweep_crashes(files, {
                                                    .prepare = prepare,
                                                    .operation = [&] { (void)restore_save_backup_impl(m_context, "g1", archive.string(), overwrite, m_clock); },
                                                    .check = [&](int k, bool) { check(k, true); },
                                                });
        // Guards against a sweep that ends after a few calls and so would prove little about the
        // steps in between.
        EXPECT_GT(rounds, 5);
    }
}

// A backup cut off at any call never lists as one: the archive is whole
// under its name or not there.
TEST_F(SaveBackups, ABackupFailingOrStoppingAtAnyCallNeverListsHalfWritten)
{
    m_tree.write("saves/x.sav", "x");
    test::FaultFileLayer files;
    m_context.files = &files;
    auto const folder = backups("g1");
    // The saves hold one file, so each listed archive must open with consistency checks and
    // contain exactly one entry. An empty list passes too, as the backup may have failed before
    // its archive got its name.
    auto check = [&](int k, bool) {
        auto listed = games::list_save_backups(m_context, "g1");
        ASSERT_TRUE(listed) << listed.error();
        for (auto const& backup : *listed)
            EXPECT_EQ(read_zip(backup.path).size(), 1U) << "call " << k;
    };
    // Removing the folder before each round keeps an archive from an earlier round from being
    // listed as the result of this one.
    auto prepare = [&] { fs::remove_all(folder); };
    auto operation = [&] { (void)create_save_backup_impl(m_context, "g1", m_clock); };
    test::sweep_failures(files, ENOSPC, {.prepare = prepare, .operation = operation, .check = check});
    test::sweep_crashes(files, {.prepare = prepare, .operation = operation, .check = check});
}

// The missing archive must be noticed before the saves are touched, in replace mode too. The
// second half covers the opposite gap: the archive exists and the saves folder does not, so the
// restore has to create it with its parent.
TEST_F(SaveBackups, RestoreOfAMissingBackupTouchesNothing)
{
    m_tree.write("saves/keep.sav", "keep");
    for (bool overwrite : {false, true}) {
        auto restored = restore_save_backup_impl(m_context, "g1", m_tree.path("gone.zip").string(), overwrite, m_clock);
        EXPECT_EQ(restored.error(), "目标备份文件不存在。");
        EXPECT_EQ(m_tree.read("saves/keep.sav"), "keep");
    }
    add_game("fresh", "Fresh", m_tree.path("fresh/saves").string());
    write_zip(m_tree.path("one.zip"), {{"a.sav", "a"}});
    ASSERT_TRUE(restore_save_backup_impl(m_context, "fresh", m_tree.path("one.zip").string(), true, m_clock));
    EXPECT_EQ(m_tree.read("fresh/saves/a.sav"), "a");
}

TEST_F(SaveBackups, ADamagedArchiveLosesNothing)
{
    m_tree.write("saves/x.sav", "precious");
    // The second entry is stored and 4000 bytes long, so offset 1000 falls within its data, past
    // the small first entry and both headers. Deflated, the repeated letter would shrink to far
    // fewer bytes and the offset would miss it.
    std::string big(4000, 'z');
    write_zip(m_tree.path("crc.zip"), {{"first.sav", "fine"}, {"second.sav", big, ZIP_CM_STORE}});
    {
        // One byte inside the stored data of the second entry: only its CRC shows it.
        std::fstream file(m_tree.path("crc.zip"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1000);
        file.put('y');
    }
    write_zip(m_tree.path("whole.zip"), {{"x.sav", "from the archive"}});
    auto const whole = m_tree.read("whole.zip");
    // The end record that identifies a ZIP stands at the end of the file, so the first half alone
    // is rejected on opening.
    m_tree.write("truncated.zip", whole.substr(0, whole.size() / 2));

    struct Case {
        char const* name;
        char const* error;
    } const cases[] = {
        {"crc.zip", "读取存档备份条目失败：second.sav：CRC error"},
        {"truncated.zip", "存档备份无法读取：Not a zip archive"},
    };
    for (auto const& [name, error] : cases) {
        for (bool overwrite : {true, false}) {
            auto restored = restore_save_backup_impl(m_context, "g1", m_tree.path(name).string(), overwrite, m_clock);
            ASSERT_FALSE(restored) << name;
            EXPECT_EQ(restored.error(), error);
            // In crc.zip the first entry is intact and the second fails. That first.sav is absent
            // here shows that entries do not reach the saves before the whole archive has been
            // read.
            EXPECT_EQ(names_in(m_tree.path("saves")), std::vector<std::string> {"x.sav"}) << name;
            EXPECT_EQ(m_tree.read("saves/x.sav"), "precious");
            EXPECT_EQ(names_in(m_tree.root()),
                (std::vector<std::string> {"crc.zip", "roaming", "root", "saves", "truncated.zip", "whole.zip"}));
        }
    }
}

// "../evil.txt" would land in the tree root beside the saves, and "/abs.txt" is an absolute path.
// Both are passed over without failing the restore, and the remaining entry is still extracted.
TEST_F(SaveBackups, EntriesThatLeaveTheSavesFolderAreSkipped)
{
    fs::create_directories(m_tree.path("saves"));
    write_zip(m_tree.path("evil.zip"), {{"../evil.txt", "out"}, {"/abs.txt", "abs"}, {"ok/存档.sav", "ok"}});
    ASSERT_TRUE(restore_save_backup_impl(m_context, "g1", m_tree.path("evil.zip").string(), false, m_clock));
    EXPECT_FALSE(fs::exists(m_tree.path("evil.txt")));
    EXPECT_EQ(names_in(m_tree.path("saves")), std::vector<std::string> {"ok"});
    EXPECT_EQ(m_tree.read("saves/ok/存档.sav"), "ok");
}

// Adds one existing archive and a removal policy whose pauses are only added up, so tests can
// check the waiting time without sleeping. The base create() has already advanced the clock, so it
// reads 1700000001 in these tests.
class DeleteSaveBackup : public SaveBackups {
protected:
    DeleteSaveBackup()
    {
        fs::create_directories(m_tree.path("saves"));
        m_archive = create();
        m_removal = BackupRemoval::from(m_machine);
        m_removal.clock = &m_clock;
        m_removal.pause = [this](std::chrono::milliseconds pause) { m_paused += pause; };
    }

    // The archive is held open elsewhere: it cannot be removed, and with
    // `rename_error` it cannot be moved aside either.
    void removals_fail(std::optional<int> rename_error = std::nullopt)
    {
        // The rule matches the archive's original path only. Once the file has been renamed,
        // removing it under its new name is allowed. With no rename error given, the rule returns
        // nullopt for the rename and it goes through.
        m_files.set_rule([this, rename_error](test::FileCallRecord const& call) -> std::optional<int> {
            if (call.call == test::FileCall::Unlink && call.path == m_archive)
                return EBUSY;
            if (call.call == test::FileCall::Rename && call.path == m_archive)
                return rename_error;
            return std::nullopt;
        });
        m_context.files = &m_files;
    }

    test::FaultFileLayer m_files;
    fs::path m_archive;
    BackupRemoval m_removal;
    std::chrono::milliseconds m_paused {0};
};

TEST_F(DeleteSaveBackup, DeletesOnlyInsideAGamesBackupsFolder)
{
    auto outside = m_tree.write("saves/x.sav", "x");
    auto refused = delete_save_backup(m_context, outside.string(), m_removal);
    EXPECT_EQ(refused.error(), "只能删除游戏存档备份目录中的备份文件：" + outside.string());
    // Three steps up from root/backups/g1 reach the tree root, so this path starts inside the
    // backups folder by its text but names saves/x.sav. A comparison of prefixes alone would
    // accept it.
    auto via_dots = (backups("g1") / ".." / ".." / ".." / "saves" / "x.sav").string();
    EXPECT_FALSE(delete_save_backup(m_context, via_dots, m_removal));
    EXPECT_FALSE(delete_save_backup(m_context, backups("g1").string(), m_removal));
    EXPECT_TRUE(fs::exists(outside));

    auto missing = (backups("g1") / "gone.zip").string();
    EXPECT_EQ(delete_save_backup(m_context, missing, m_removal).error(),
        "目标备份文件不存在：normalized=" + missing + "  raw=" + missing);

    // Backslashes are accepted as separators, so the same archive is found and deleted through a
    // path written in Windows style.
    auto with_backslashes = m_archive.string();
    std::replace(with_backslashes.begin(), with_backslashes.end(), '/', '\\');
    auto deleted = delete_save_backup(m_context, with_backslashes, m_removal);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->message, "存档备份已删除。");
    EXPECT_FALSE(fs::exists(m_archive));
}

// Both removal attempts fail on the original path but the rename works, so deletion counts as a
// success with its own message. The pauses add up to 120 milliseconds.
TEST_F(DeleteSaveBackup, AHeldFileIsMovedAsideAndSweptAtTheNextStart)
{
    removals_fail();
    auto moved = delete_save_backup(m_context, m_archive.string(), m_removal);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->message, "存档备份已移至临时目录（原文件被占用，下次启动会清理）。");
    EXPECT_EQ(m_paused, std::chrono::milliseconds(120));
    // The final removal after the move is a plain one and succeeded here, so
    // park a file under a pending name by hand to see the sweep.
    m_tree.write("root/backups/g1/.pending-delete-1-a.zip", "held");
    // The sweep also clears a leftover ".zip.tmp" file, not just names with the pending prefix.
    m_tree.write("root/backups/g1/half.zip.tmp", "partial");
    sweep_pending_backup_deletes(m_context);
    EXPECT_TRUE(names_in(backups("g1")).empty());

    // The stem is cut to 20 characters, not bytes: these 20 take 60 bytes in UTF-8. The extension
    // is added after the cut, so it survives a long stem. Names without an extension, or ending in
    // a dot, stay as they are.
    EXPECT_EQ(pending_delete_name("/b/这是一个非常非常长的存档备份文件名字超过二十个字符.zip", m_clock.now()),
        ".pending-delete-1700000001-这是一个非常非常长的存档备份文件名字超过.zip");
    EXPECT_EQ(pending_delete_name("/b/plain", m_clock.now()), ".pending-delete-1700000001-plain");
    EXPECT_EQ(pending_delete_name("/b/dot.", m_clock.now()), ".pending-delete-1700000001-dot.");
}

TEST_F(DeleteSaveBackup, ReportsEveryFailureWhenNothingWorks)
{
    // EBUSY answers both removals and EACCES the rename, so the message must keep the three errors
    // apart and in order. The archive stays under its own name.
    removals_fail(EACCES);
    auto failed = delete_save_backup(m_context, m_archive.string(), m_removal);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
        "删除失败：两次 remove 都失败（1=Device or resource busy (os error 16), 2=Device or resource busy (os error "
        "16)），尝试重命名到待删除目录也失败：Permission denied (os error 13)。路径："
            + m_archive.string());
    EXPECT_TRUE(fs::exists(m_archive));
}

}
}

namespace korvel::games {
namespace {

// A restore keeps what it replaces: saves made after the backup are backed up
// first, under the tag, unless a backup already holds exactly them.
TEST_F(SaveBackups, ARestoreBacksUpTheSavesItReplacesFirst)
{
    m_tree.write("saves/slot.sav", "before");
    auto const archive = create();
    m_tree.write("saves/slot.sav", "newer save");
    m_tree.write("saves/extra/slot2.sav", "second");
    // The first round adds the tagged backup. In the second the same newer saves are already held
    // by it, so the count stays at two. The clock does not move between restores, hence 221321 in
    // the name.
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "merge");
        auto restored = restore_save_backup_impl(m_context, "g1", archive.string(), overwrite, m_clock);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(m_tree.read("saves/slot.sav"), "before");
        auto listed = list_save_backups(m_context, "g1");
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 2U);
        auto const kept = std::ranges::find_if(*listed, [](auto const& entry) { return entry.file_name.find("恢复前自动备份") != std::string::npos; });
        ASSERT_NE(kept, listed->end());
        EXPECT_EQ(kept->file_name, "Elden Ring-存档-20231114_221321-恢复前自动备份.zip");
        std::map<std::string, std::string> held;
        for (auto const& entry : read_zip(kept->path))
            held[entry.name] = entry.data;
        EXPECT_EQ(held["slot.sav"], "newer save");
        EXPECT_EQ(held["extra/slot2.sav"], "second");
        // Back to the newer saves for the next round: a backup holds them now.
        fs::remove_all(m_tree.path("saves"));
        m_tree.write("saves/slot.sav", "newer save");
        m_tree.write("saves/extra/slot2.sav", "second");
    }
    // Saves equal to a backup are not backed up again.
    ASSERT_TRUE(restore_save_backup_impl(m_context, "g1", archive.string(), true, m_clock));
    // The restore before this one left the saves equal to the original archive, so this one finds
    // them already backed up there. Together they cover a match with the tagged backup and one
    // with the plain backup.
    ASSERT_TRUE(restore_save_backup_impl(m_context, "g1", archive.string(), true, m_clock));
    EXPECT_EQ(list_save_backups(m_context, "g1")->size(), 2U);
}

// A saves folder stored before it was checked (the home folder here) stops
// the restore before anything in it changes.
TEST_F(SaveBackups, AStoredSavesFolderThatFailsTheCheckStopsTheRestore)
{
    m_tree.write("home/Documents/thesis.txt", "years of work");
    // add_game writes the registry directly, so the home folder gets stored without passing the
    // check that the restore applies. The path is the one the fixture gives its machine as home.
    add_game("home", "Home", m_tree.path("home").string());
    write_zip(m_tree.path("one.zip"), {{"a.sav", "a"}});
    for (bool overwrite : {true, false}) {
        auto restored = restore_save_backup_impl(m_context, "home", m_tree.path("one.zip").string(), overwrite, m_clock);
        EXPECT_EQ(restored ? "<restored>" : restored.error(), "存档目录不能指向用户主目录：" + m_tree.path("home").string());
        EXPECT_EQ(m_tree.read("home/Documents/thesis.txt"), "years of work");
        EXPECT_FALSE(fs::exists(m_tree.path("home/a.sav")));
    }
}

}
}
