/*
 * Enables mods in a temp game and checks what ends up in the game folder, the store and the mod
 * records, including refusals, failed database writes and cut-off runs, after which the earlier
 * state must be back. A typical test writes game and mod files, calls enable(), then reads the
 * files and the record. The record ties the steps together: later enables and uninstalls work from
 * its entries, backup paths and claim ranks. The tests at the end need no files and check backup
 * naming and the ranking of claims on one target directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/crypto/digest.h"
#include "deploy/backups.h"
#include "deploy/enable.h"
#include "deploy_fixture.h"
#include "platform/file_layer.h"
#include "deploy/claims.h"
#include "deploy/install_modes.h"
#include "deploy/uninstall.h"
#include "storage/import_rules_store.h"
#include "storage/store_migration.h"
#include "storage/write_locks.h"
#include "support/fault_sqlite_vfs.h"
#include "support/log_capture.h"
#include "support/tree_snapshot.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

class Enable : public test_support::DeployFixture {
protected:
    Result<void> enable(std::string const& name = "X") { return enable_mod_deployment(m_context, m_game, mods(), name); }

    // Lists the backup sets of mod X. The iterator throws when the folder doesn't exist, so call
    // this only after an enable that made a set.
    std::vector<fs::path> mods_backup_sets()
    {
        std::vector<fs::path> sets;
        for (auto const& entry : fs::directory_iterator(store() / "mod-replacements/g1/X"))
            sets.push_back(entry.path());
        return sets;
    }

    // Answers 0 when lstat fails, so comparing two inodes proves something only if the files are
    // known to exist. A symbolic link gives its own inode, not that of the file it leads to.
    std::uint64_t inode_of(fs::path const& path)
    {
        auto info = platform::posix_file_layer().lstat(path);
        return info ? info->inode : 0;
    }
};

TEST_F(Enable, PlacesNewFilesAndBacksUpReplacedOnes)
{
    write(game() / "Data/g1.esp", "original");
    write(mods() / "X/Data/g1.esp", "mod g1");
    write(mods() / "X/NewA/NewB/new.txt", "new");
    auto done = enable();
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(m_tree.read((game() / "Data/g1.esp").string()), "mod g1");
    EXPECT_EQ(m_tree.read((game() / "NewA/NewB/new.txt").string()), "new");
    // One inode under both names shows that the file was hard linked, not copied; equal contents
    // alone couldn't tell.
    EXPECT_EQ(inode_of(game() / "NewA/NewB/new.txt"), inode_of(mods() / "X/NewA/NewB/new.txt"));
    auto x = record("X");
    EXPECT_EQ(x.enabled, true);
    ASSERT_EQ(x.installed_files.size(), 2u);
    // Keyed by original path so the checks don't depend on the order of the entries. These keys
    // use backslashes on this system too, as in the lookups below.
    std::map<std::string, model::SidecarInstalledFile> by_original;
    for (auto const& entry : x.installed_files)
        by_original[entry.original_path] = entry;
    auto const& replaced = by_original.at("Data\\g1.esp");
    ASSERT_TRUE(replaced.backup_path);
    EXPECT_EQ(m_tree.read(*replaced.backup_path), "original");
    EXPECT_TRUE(fs::path(*replaced.backup_path).string().starts_with((store() / "mod-replacements/g1/X/").string()));
    EXPECT_EQ(replaced.deployment_mode, "hard_link");
    ASSERT_TRUE(replaced.placed_identity);
    // The recorded identity must be that of the file now in the game, not of the original that was
    // moved to the backup.
    EXPECT_EQ(replaced.placed_identity->inode, inode_of(game() / "Data/g1.esp"));
    EXPECT_FALSE(by_original.at("NewA\\NewB\\new.txt").backup_path);
    // Outer folder first. Data isn't listed because it was there before the enable, so an undo
    // must not take it for a folder of the mod.
    EXPECT_EQ(x.created_dirs, (std::vector<std::string> {(game() / "NewA").string(), (game() / "NewA/NewB").string()}));
    // The journal's folder itself must be gone after a finished run, not just the file in it.
    EXPECT_FALSE(fs::exists(store() / "deploy-journal"));
}

// A full disk under each database write of an enable in turn: a failed
// enable answers so and leaves the state it began in, its journal gone, also
// where the record write fails once the files are placed (its undo reads
// the targets back from the journal on the disk).
TEST_F(Enable, AFailedDatabaseWriteLeavesTheStartState)
{
    korvel::test::FaultSqliteVfs vfs;
    write(game() / "Data/g1.esp", "original");
    write(mods() / "X/Data/g1.esp", "mod g1");
    write(mods() / "X/NewA/new.txt", "new");
    int failed = 0;
    // k is the number of the write that fails. The loop ends at the first k the enable doesn't
    // reach; 400 is only a bound in case that never happens.
    for (int k = 1; k < 400; ++k) {
        // Taken anew each round, since a round that succeeded and was uninstalled may leave a
        // record behind, and before the fault is armed, so that reading the state can't use it up.
        auto const start = state();
        vfs.reset();
        vfs.fail_at(k, SQLITE_FULL);
        auto done = enable();
        // Read before the reset and before state() makes database calls of its own.
        bool const reached = vfs.writes() >= k;
        vfs.reset();
        if (!reached)
            break;
        // Some writes may fail unheard (they only speed lists up).
        if (done) {
            // Takes the mod out again so the next round starts from a disabled mod and runs
            // through the whole enable.
            ASSERT_TRUE(uninstall_mod_files(m_context, m_game, mods(), "X"));
            continue;
        }
        ++failed;
        EXPECT_FALSE(done.error().empty()) << "write " << k;
        EXPECT_EQ(differences(start, state()), "") << "write " << k;
        EXPECT_FALSE(fs::exists(store() / "deploy-journal")) << "write " << k;
        if (HasFailure())
            return;
    }
    // Without this the test would pass even if no fault ever made an enable fail.
    EXPECT_GT(failed, 0);
    // With the faults gone an enable must work, also over the deployment that the last, unreached
    // round left standing.
    ASSERT_TRUE(enable());
    EXPECT_EQ(m_tree.read((game() / "Data/g1.esp").string()), "mod g1");
}

// The first enable tells that it wrote the record enabled, the second that it
// left the record as it was.
TEST_F(Enable, EnablingTwiceChangesNothingAndKeepsTheBackupReferenced)
{
    write(game() / "Data/g1.esp", "original");
    write(mods() / "X/Data/g1.esp", "mod g1");
    auto first = enable_mod_deployment_telling(m_context, m_game, mods(), "X");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, EnabledRecord::WrittenEnabled);
    auto after_first = state();
    auto again = enable_mod_deployment_telling(m_context, m_game, mods(), "X");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, EnabledRecord::Unwritten);
    EXPECT_EQ(differences(after_first, state()), "");
    // A second enable that backed up again would have saved the mod's own bytes as the original;
    // the backup must still hold the game's.
    auto backup = record("X").installed_files.at(0).backup_path;
    ASSERT_TRUE(backup);
    EXPECT_EQ(m_tree.read(*backup), "original");
}

TEST_F(Enable, ACopyNeverWritesThroughTheReplacedFileOrTheLibrary)
{
    // The game file has a second name elsewhere: clearing it must not truncate that inode.
    write(game() / "Data/g1.esp", "original");
    fs::create_directories(m_tree.path("elsewhere"));
    fs::create_hard_link(game() / "Data/g1.esp", m_tree.path("elsewhere/g1.esp"));
    write(mods() / "X/Data/g1.esp", "mod g1");
    // Hashes from before the enable, to show later that placing a copy changed nothing in the
    // mod's own folder.
    auto library = korvel::test::file_hashes(mods() / "X");
    ASSERT_TRUE(set_mod_install_mode(m_context, "g1", "X", std::string("copy")));
    ASSERT_TRUE(enable());
    // This name shares the original's inode, so writing into the game file in place would have
    // changed it here as well.
    EXPECT_EQ(m_tree.read(m_tree.path("elsewhere/g1.esp").string()), "original");
    EXPECT_EQ(korvel::test::file_hashes(mods() / "X"), library);
    auto entry = record("X").installed_files.at(0);
    EXPECT_EQ(entry.deployment_mode, "copy");
    ASSERT_TRUE(entry.placed_identity);
    EXPECT_TRUE(entry.placed_identity->size);
    // Two different inodes show a real copy; a link would let the game's later writes reach the
    // library.
    EXPECT_NE(inode_of(game() / "Data/g1.esp"), inode_of(mods() / "X/Data/g1.esp"));
}

TEST_F(Enable, RefusalsComeBeforeAnyChange)
{
    // Each arrange step works on freshly emptied folders. The expected text is only the start of
    // the message, because some messages go on with a path or a cause.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error_start;
    };
    std::vector<Case> cases {
        {"two mod files on one game target",
            [&] {
                // The two mod paths differ only in letter case, so both lead to the game's
                // existing Data/a.esp.
                write(game() / "Data/a.esp", "game");
                write(mods() / "X/Data/a.esp", "one");
                write(mods() / "X/data/A.esp", "two");
            },
            "安装计划中有重复的部署目标，已阻止："},
        {"a target inside the storage root",
            [&] {
                // Moves the whole game below the store, so that an ordinary mod file gets a
                // forbidden target.
                m_game.install_dir = (store() / "game").string();
                fs::create_directories(store() / "game");
                write(mods() / "X/a.txt", "a");
            },
            "部署目标不在允许的目录内，已阻止："},
        {"an unreadable record of the game",
            [&] {
                write(mods() / "X/a.txt", "a");
                // Writes a valid row and then spoils its text with plain SQL. The row belongs to
                // another mod, yet it must stop the enable of X, as Z's claims on game files can't
                // be known.
                put_record("Z", {});
                auto db = storage::open_sidecar_db(mods());
                (*db)->exec("UPDATE mod_sidecar SET metadata_json = '{not json' WHERE key = 'Z'");
            },
            "模组记录无法读取（Z），为保护游戏文件已停止部署操作。"},
        {"a folder where a file goes",
            [&] {
                // The folder stands where the file should go, so the refusal comes from the backup
                // step.
                fs::create_directories(game() / "a.txt");
                write(mods() / "X/a.txt", "a");
            },
            "备份将要被覆盖的旧文件失败（"},
        {"no install folder", [&] { m_game.install_dir.reset(); }, "当前游戏还没有配置安装目录。"},
        {"a missing mod", [&] { fs::remove_all(mods() / "X"); }, "目标模组不存在：X"},
    };
    for (auto const& c : cases) {
        reset_dirs();
        // Set back by hand, because reset_dirs leaves m_game alone and two of the cases change it.
        m_game.install_dir = game().string();
        // Gives X a file in every case, so that the case without an install folder isn't refused
        // for a missing mod instead.
        write(mods() / "X/keep.txt", "k");
        c.arrange();
        // Taken after the arranging, so the comparison covers only what the enable did.
        auto before = state();
        auto answer = enable();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
        EXPECT_EQ(differences(before, state()), "") << c.name;
    }
}

// A plan of many files is checked on several threads: one target among them
// that leads into the storage root through a link is refused all the same,
// before anything changes.
TEST_F(Enable, ARefusedTargetAmidManyFilesStopsTheEnable)
{
    // Spreads 600 files over four folders, pad0 to pad3, as i / 150 runs from 0 to 3.
    for (int i = 0; i < 600; ++i)
        write(mods() / "X" / fmt::format("Data/pad{}/f{:03}.txt", i / 150, i), "p");
    fs::create_directories(store() / "inside");
    fs::create_directories(game() / "Data");
    // By its text the target lies in the game, but through this link it resolves to a folder in
    // the store; a check of the text alone would let it pass.
    fs::create_directory_symlink(store() / "inside", game() / "Data/linked");
    write(mods() / "X/Data/linked/x.txt", "x");
    auto before = state();
    auto answer = enable();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("部署目标不在允许的目录内，已阻止：")) << answer.error();
    // The message has to name the one bad file among the 601.
    EXPECT_NE(answer.error().find("x.txt"), std::string::npos) << answer.error();
    EXPECT_EQ(differences(before, state()), "");
}

TEST_F(Enable, ARecordStillTrackingADeploymentIsUninstalledFirst)
{
    write(game() / "a.txt", "original");
    write(mods() / "X/a.txt", "a");
    ASSERT_TRUE(enable());
    // The game took the file back: its bytes are moved aside, the original
    // comes back from the backup, and the new enable backs that up again.
    fs::remove(game() / "a.txt");
    write(game() / "a.txt", "game rewrote it");
    auto answer = enable();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(m_tree.read((game() / "a.txt").string()), "a");
    auto hashes = korvel::test::file_hashes(store() / "displaced");
    // Exactly one file was moved aside: the bytes the game had written. The original went back
    // into place and from there into the new backup.
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes.begin()->second, crypto::sha256_hex("game rewrote it"));
    auto x = record("X");
    ASSERT_EQ(x.installed_files.size(), 1u);
    ASSERT_TRUE(x.installed_files[0].backup_path);
    EXPECT_EQ(m_tree.read(*x.installed_files[0].backup_path), "original");

    // A disabled record that still lists replaced folders is taken out first too.
    model::SidecarModMetadata roots;
    // The record is not enabled and lists no files, so the replaced folder alone must bring about
    // the uninstall.
    roots.replaced_roots = {{"Data", false, (store() / "mod-replacements/g1/Y/1/Data").string(), true}};
    put_record("Y", roots);
    write(mods() / "Y/b.txt", "b");
    ASSERT_TRUE(enable("Y"));
    EXPECT_TRUE(record("Y").replaced_roots.empty());
}

TEST_F(Enable, AnUnreadableRowKeepsItsText)
{
    write(mods() / "X/a.txt", "a");
    put_record("X", {});
    {
        auto db = storage::open_sidecar_db(mods());
        (*db)->exec("UPDATE mod_sidecar SET metadata_json = '{broken' WHERE key = 'X'");
    }
    EXPECT_FALSE(enable());
    // Reads the column as raw text, because the point is that the broken text is still there and
    // wasn't replaced by a fresh record.
    auto db = storage::open_sidecar_db(mods());
    SQLite::Statement row(**db, "SELECT metadata_json FROM mod_sidecar WHERE key = 'X'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "{broken");
    EXPECT_FALSE(fs::exists(game() / "a.txt"));
}

TEST_F(Enable, ATargetSpelledInAnotherCaseMeetsTheGameFile)
{
    write(game() / "Data/X.esp", "game esp");
    write(mods() / "X/data/x.esp", "mod esp");
    ASSERT_TRUE(enable());
    auto entry = record("X").installed_files.at(0);
    // The target takes the spelling found on disk: data/x.esp becomes Data/X.esp, and the record
    // stores that form.
    EXPECT_EQ(entry.target_path, (game() / "Data/X.esp").string());
    ASSERT_TRUE(entry.backup_path);
    EXPECT_EQ(m_tree.read(*entry.backup_path), "game esp");
    EXPECT_EQ(m_tree.read((game() / "Data/X.esp").string()), "mod esp");
    // On a file system that tells letter case apart, taking the mod's spelling would have made a
    // second folder beside Data.
    EXPECT_FALSE(fs::exists(game() / "data"));
}

TEST_F(Enable, AnEmptyPlanStillRecordsTheModAndItsSet)
{
    // The folder must exist, since a mod that isn't there is refused; an empty one gives a plan
    // without files.
    fs::create_directories(mods() / "X");
    ASSERT_TRUE(enable());
    auto x = record("X");
    EXPECT_EQ(x.enabled, true);
    EXPECT_TRUE(x.installed_files.empty());
    EXPECT_TRUE(x.created_dirs.empty());
    EXPECT_TRUE(x.last_enabled_unix);
    auto sets = mods_backup_sets();
    // The enable makes its backup set even when there is nothing to put in it.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(fs::is_empty(sets.front()));
}

TEST_F(Enable, TargetsOfOtherMods)
{
    // Y deployed a.pak by hard link, b.pak by copy; c.pak was Y's link but the game replaced it.
    write(mods() / "Y/a.pak", "y a");
    write(mods() / "Y/b.pak", "y b");
    write(mods() / "Y/c.pak", "y c");
    // A real link and a real copy, so that the files on disk agree with the modes written into Y's
    // record below.
    fs::create_hard_link(mods() / "Y/a.pak", game() / "a.pak");
    fs::copy_file(mods() / "Y/b.pak", game() / "b.pak");
    write(game() / "c.pak", "game rewrote c");
    model::SidecarModMetadata y;
    y.enabled = true;
    for (auto [name, mode] : {std::pair {"a.pak", "hard_link"}, {"b.pak", "copy"}, {"c.pak", "hard_link"}}) {
        model::SidecarInstalledFile entry;
        entry.original_path = name;
        entry.source_relative_path = name;
        entry.target_path = (game() / name).string();
        entry.deployment_mode = mode;
        y.installed_files.push_back(entry);
    }
    put_record("Y", y);
    for (auto name : {"a.pak", "b.pak", "c.pak"})
        write(mods() / "X" / name, std::string("x ") + name);
    korvel::test::LogCapture logs;
    ASSERT_TRUE(enable());

    std::map<std::string, model::SidecarInstalledFile> by_name;
    for (auto const& entry : record("X").installed_files)
        by_name[entry.original_path] = entry;
    // Y's library still holds these bytes under the same inode, so no backup is made; the entry
    // names Y as the previous owner instead.
    EXPECT_FALSE(by_name["a.pak"].backup_path);
    EXPECT_EQ(by_name["a.pak"].previous_deployment_owner_key, "Y");
    // A copy is a file of its own, so its bytes are backed up like those of a game file, and no
    // previous owner is noted.
    ASSERT_TRUE(by_name["b.pak"].backup_path);
    EXPECT_EQ(m_tree.read(*by_name["b.pak"].backup_path), "y b");
    EXPECT_FALSE(by_name["b.pak"].previous_deployment_owner_key);
    // Y stays enabled with its entries untouched; that X now lies on top is told by X's record
    // alone.
    EXPECT_EQ(record("Y"), y);
    // Not what Y placed any more: moved aside, not deleted.
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "部署目标已不是原模组放置的文件，已移到"));
    auto aside = korvel::test::file_hashes(store() / "displaced/g1");
    // Only c.pak went aside; a.pak and b.pak still were what Y had placed.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(m_tree.read(aside.begin()->first.string()), "game rewrote c");
}

TEST_F(Enable, ADanglingLinkAtATargetIsRemovedWithAWarning)
{
    // Nothing is ever created at the path the link names, so the target exists as a link but leads
    // to no file.
    fs::create_symlink(m_tree.path("gone"), game() / "a.txt");
    write(mods() / "X/a.txt", "a");
    korvel::test::LogCapture logs;
    ASSERT_TRUE(enable());
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "目标是指向已不存在文件的符号链接"));
    // There were no bytes behind the link, so the entry has no backup to name.
    EXPECT_FALSE(record("X").installed_files.at(0).backup_path);
    EXPECT_EQ(m_tree.read((game() / "a.txt").string()), "a");
}

TEST_F(Enable, ALaterEnableKeepsTheSetsRecordsStillName)
{
    write(game() / "a.txt", "original");
    write(mods() / "X/a.txt", "a");
    // A disabled record whose entry waits under a higher mod still names its backup.
    auto old_set = store() / "mod-replacements/g1/X/5";
    write(old_set / "a.txt", "older original");
    // No record names set 6, so the enable clears it away, while set 5 is kept for the waiting
    // entry's backup.
    write(store() / "mod-replacements/g1/X/6/stale.txt", "unreferenced");
    model::SidecarModMetadata x;
    x.enabled = false;
    model::SidecarInstalledFile waiting;
    waiting.original_path = "b.txt";
    waiting.target_path = (game() / "b.txt").string();
    waiting.backup_path = (old_set / "a.txt").string();
    waiting.deployment_mode = "copy";
    x.installed_files = {waiting};
    put_record("X", x);
    ASSERT_TRUE(enable());
    EXPECT_EQ(m_tree.read((old_set / "a.txt").string()), "older original");
    EXPECT_FALSE(fs::exists(store() / "mod-replacements/g1/X/6"));
    auto entries = record("X").installed_files;
    // One entry for a.txt, placed now, and the waiting one for b.txt, carried over at the end.
    ASSERT_EQ(entries.size(), 2u);
    // Carried as it was, with the rank it held (its record's time) written in.
    waiting.claimed_unix = 0;
    // Both are 0 because the record was stored without a last_enabled_unix, and a missing time
    // counts as 0.
    waiting.claim_turn = 0;
    EXPECT_EQ(entries.back(), waiting);
}

TEST_F(Enable, AStoreMoveWaitsForAnOpenJournal)
{
    DeployJournal journal;
    journal.operation = "op";
    journal.game_id = "g1";
    journal.mods_dir = mods().string();
    auto path = deploy_journal_path(m_context, "g1");
    // Written by hand with no targets, which is enough to count as an open operation; the refusal
    // must come from the journal's presence, not from what it lists.
    ASSERT_TRUE(write_deploy_journal(m_layer, *path, journal));
    auto moved = storage::migrate_storage_root(m_context, store(), m_tree.path("new-store"));
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("有未完成的部署操作（g1.json）")) << moved.error();
    // Settled (nothing of it committed, nothing to undo), the store moves with its displaced files.
    ASSERT_TRUE(settle_deploy_journal(m_context, "g1"));
    // Put there after the refusal, so the retry also shows that displaced files move with the
    // store.
    write(store() / "displaced/g1/1/a.txt", "aside");
    auto retried = storage::migrate_storage_root(m_context, store(), m_tree.path("new-store"));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(m_tree.read("new-store/displaced/g1/1/a.txt"), "aside");
}

TEST_F(Enable, ACutOffRunIsUndoneAtStartAndByTheNextLockHolder)
{
    // What a run cut off after placing one new file leaves: the file, its folder, the journal.
    auto cut_off = [&] {
        write(mods() / "X/New/a.txt", "a");
        fs::create_directories(game() / "New");
        fs::create_hard_link(mods() / "X/New/a.txt", game() / "New/a.txt");
        DeployJournal journal;
        journal.operation = "cut-off";
        journal.game_id = "g1";
        journal.mods_dir = mods().string();
        journal.mod_key = "X";
        journal.created_dirs = {(game() / "New").string()};
        // Only kind, target and source are filled in. A new file replaced nothing, so there is no
        // backup or displaced file to put back, and undoing it means removing the file and the
        // folder listed above.
        journal.targets = {{TargetKind::New, (game() / "New/a.txt").string(), (mods() / "X/New/a.txt").string(), {},
            {}, {}, {}, {}, {}, {}}};
        ASSERT_TRUE(write_deploy_journal(m_layer, deploy_journal_path(m_context, "g1").value(), journal));
    };
    cut_off();
    // The first round goes over the journals without naming a game; the second, below, settles g1
    // on entry to its write lock.
    EXPECT_TRUE(settle_deploy_journals(m_context).empty());
    EXPECT_FALSE(fs::exists(game() / "New"));
    EXPECT_FALSE(fs::exists(store() / "deploy-journal"));

    cut_off();
    // The step captures this fixture and stays set until it is replaced, so it must be cleared
    // before the test ends.
    storage::set_game_lock_entry_step([this](std::string_view game_id) { return settle_deploy_journal(m_context, game_id); });
    bool body_saw_game_clean = false;
    auto ran = storage::with_game_write_lock("g1", "some_operation", [&]() -> Result<void> {
        // Looked at inside the body: a check after the lock was released couldn't show that the
        // settling came before the operation.
        body_saw_game_clean = !fs::exists(game() / "New");
        return {};
    });
    // Cleared before the assertion, since a failing ASSERT returns at once and would leave the
    // step pointing at a destroyed fixture.
    storage::set_game_lock_entry_step(nullptr);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(body_saw_game_clean);
}

TEST_F(Enable, FoldersMadeBelowARuleFolderAreRecordedBelowIt)
{
    // The mod installs below the saves folder; the game's rule sends its Config folder to Saves/Game.
    auto saves = m_tree.path("Saves");
    fs::create_directories(saves);
    m_game.saves_dir = saves.string();
    model::ImportRulesFile file;
    file.games["g1"].folder_rules = {{"r", "Config", (saves / "Game").string(), "absolute"}};
    file.games["g1"].folder_rules_user_set = true;
    ASSERT_TRUE(storage::save_import_rules_file(m_context, file));
    write(mods() / "X/Config/Sub/a.cfg", "cfg");
    model::SidecarModMetadata x;
    // With an absolute type and no target folder, the mod's files would go below the saves folder;
    // the rule then takes Config elsewhere.
    x.install_path_type = "absolute";
    put_record("X", x);
    auto done = enable();
    ASSERT_TRUE(done) << done.error();
    auto entry = record("X").installed_files.at(0);
    ASSERT_TRUE(entry.target_path);
    EXPECT_TRUE(fs::path(*entry.target_path).string().starts_with((saves / "Game").string())) << *entry.target_path;
    // The trailing slash matters: Saves/Game didn't exist before and had to be made, yet it is the
    // rule's own folder and must not be listed. Only folders strictly below it, such as one for
    // Sub, may be.
    for (auto const& folder : record("X").created_dirs)
        EXPECT_TRUE(folder.starts_with((saves / "Game/").string())) << folder;
    // The loop above would pass on an empty list, so this makes sure there was something to check.
    EXPECT_FALSE(record("X").created_dirs.empty());
    EXPECT_EQ(m_tree.read(*entry.target_path), "cfg");
}

TEST_F(Enable, AModsInstallTargetIsWhereItsFilesGo)
{
    // The target is read as a path of this system: a relative one lies below
    // the game, an absolute one where it says, inside the game or the saves
    // folder. Files no rule places go below the target, not the game root.
    auto saves = m_tree.path("Saves");
    fs::create_directories(saves);
    m_game.saves_dir = saves.string();
    struct Case {
        std::string type;
        std::string target;
        fs::path placed;
    };
    // The last case has the absolute type but a relative text: it is joined to the saves folder,
    // so Tools becomes Saves/Tools.
    std::vector<Case> const cases {
        {"relative", "Sub/Rel", game() / "Sub/Rel"},
        {"absolute", (game() / "Sub/Abs").string(), game() / "Sub/Abs"},
        {"absolute", (saves / "Config").string(), saves / "Config"},
        {"absolute", "Tools", saves / "Tools"},
    };
    write(mods() / "X/a.txt", "a");
    write(mods() / "X/Deep/b.txt", "b");
    for (auto const& one : cases) {
        SCOPED_TRACE(one.target);
        model::SidecarModMetadata x;
        x.install_path_type = one.type;
        x.install_target_dir = one.target;
        put_record("X", x);
        auto done = enable();
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(m_tree.read((one.placed / "a.txt").string()), "a");
        EXPECT_EQ(m_tree.read((one.placed / "Deep/b.txt").string()), "b");
        // Shows that the files went below the target and weren't placed at the game root as well.
        EXPECT_FALSE(fs::exists(game() / "a.txt"));
        EXPECT_FALSE(fs::exists(game() / "Deep"));
        // Ends the deployment before the next case stores its record; otherwise that record would
        // overwrite the entries by which these files can be removed.
        ASSERT_TRUE(uninstall_mod_files(m_context, m_game, mods(), "X"));
        EXPECT_FALSE(fs::exists(one.placed / "a.txt"));
    }
}

TEST_F(Enable, ATargetOutsideTheGameAndItsSavesFolderIsRefused)
{
    auto saves = m_tree.path("Saves");
    fs::create_directories(saves);
    m_game.saves_dir = saves.string();
    auto outside = m_tree.path("Elsewhere");
    fs::create_directories(outside);
    write(mods() / "X/a.txt", "a");
    // Serves the second half, where a rule for ini files sends it to the outside folder.
    write(mods() / "X/b.ini", "b");

    model::SidecarModMetadata x;
    x.install_path_type = "absolute";
    x.install_target_dir = outside.string();
    put_record("X", x);
    auto before = state();
    auto done = enable();
    ASSERT_FALSE(done);
    // Here the message names the folder set on the mod; in the rule's case below it names the full
    // path of the file.
    EXPECT_EQ(done.error(), "安装目标必须位于游戏目录或存档目录里：" + outside.string());
    EXPECT_EQ(differences(before, state()), "");

    // A rule's absolute folder is read the same way.
    put_record("X", {});
    // X's record was just replaced by an empty one, so the rule is now the only thing that leads
    // outside.
    model::ImportRulesFile file;
    file.games["g1"].extension_rules = {{"r", "ini", outside.string(), "absolute"}};
    ASSERT_TRUE(storage::save_import_rules_file(m_context, file));
    before = state();
    done = enable();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "导入规则的目标必须位于游戏目录或存档目录里：" + (outside / "b.ini").string());
    EXPECT_EQ(differences(before, state()), "");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(BackupPlaces, RelativeAndAbsoluteTargetsNeverShareAPlace)
{
    // A relative target keeps its text. Absolute ones go below a folder named absolute, with the
    // drive's colon or the leading slash dropped, so that they can be joined to a backup set.
    EXPECT_EQ(backup_relative_path("Content\\Paks\\a.pak"), "Content\\Paks\\a.pak");
    EXPECT_EQ(backup_relative_path("C:\\Users\\me\\AppData\\Game\\x.ini"), "absolute/C/Users/me/AppData/Game/x.ini");
    EXPECT_EQ(backup_relative_path("/srv/saves/x.ini"), "absolute/srv/saves/x.ini");
    BackupPlaces places;
    EXPECT_EQ(places.claim("absolute/srv/x.ini"), "absolute/srv/x.ini");
    // This absolute target maps to the place the relative one above has already taken, so it gets
    // ~2. The third differs only in its separators: it counts as the same place and gets ~3, but
    // keeps its backslashes.
    EXPECT_EQ(places.claim("/srv/x.ini"), "absolute/srv/x.ini~2");
    EXPECT_EQ(places.claim("absolute\\srv\\x.ini"), "absolute\\srv\\x.ini~3");
}

TEST(OwnerRanking, TheTopEnabledClaimant)
{
    // Builds a record with one entry that has no claim rank, so the record's own enable time
    // decides.
    auto claim = [](std::string target, bool enabled, std::optional<std::uint64_t> time) {
        model::SidecarModMetadata record;
        record.enabled = enabled;
        record.last_enabled_unix = time;
        model::SidecarInstalledFile entry;
        entry.target_path = std::move(target);
        record.installed_files = {entry};
        return record;
    };
    model::GameView game;
    // Ranking goes by time, then by place in this order, later being higher and unlisted mods
    // above listed ones, then by the greater key.
    game.load_order = {"A", "B.disabled", "C"};
    struct Case {
        std::string name;
        storage::SidecarMap records;
        std::string target;
        std::optional<std::string> owner;
    };
    std::vector<Case> cases {
        {"later in the order wins at equal time", {{"A", claim("t", true, 5)}, {"C", claim("t", true, 5)}}, "t", "C"},
        {"the later time wins", {{"A", claim("t", true, 9)}, {"C", claim("t", true, 5)}}, "t", "A"},
        {"an unlisted mod beats a listed one", {{"Z", claim("t", true, 5)}, {"C", claim("t", true, 5)}}, "t", "Z"},
        {"neither listed: the greater key", {{"Q", claim("t", true, 5)}, {"QQ", claim("t", true, 5)}}, "t", "QQ"},
        {".disabled in the order still matches", {{"B", claim("t", true, 5)}, {"A", claim("t", true, 5)}}, "t", "B"},
        {"absent time counts as 0", {{"A", claim("t", true, 0)}, {"C", claim("t", true, std::nullopt)}}, "t", "C"},
        {"a disabled record never answers", {{"Z", claim("t", false, 99)}, {"A", claim("t", true, 1)}}, "t", "A"},
        {"letter case is another target", {{"A", claim("Data/x", true, 1)}}, "data/x", std::nullopt},
        {"the separator is another target", {{"A", claim("Data/x", true, 1)}}, "Data\\x", std::nullopt},
        {"an empty map", {}, "t", std::nullopt},
    };
    for (auto const& c : cases) {
        // The direct search and the index must agree on every case, so a change to the ranking has
        // to reach both.
        EXPECT_EQ(top_enabled_owner(game, c.records, c.target), c.owner) << c.name;
        OwnerIndex index(game, c.records);
        EXPECT_EQ(index.top_enabled_owner(c.target), c.owner) << c.name;
    }
    OwnerIndex index(game, {{"Z", claim("t", false, 99)}, {"A", claim("t", true, 1)}});
    // top_claimant counts disabled records too: Z, with time 99, comes before A, though A is the
    // one top_enabled_owner would answer.
    EXPECT_EQ(index.top_claimant("t"), "Z");
}

// A over L, B over A, A disabled and enabled again over B: A's first claim
// stays between B and L, whatever A's record says about its last enable.
TEST(OwnerRanking, EachClaimKeepsTheRankOfTheEnableThatMadeIt)
{
    auto entry = [](std::optional<std::uint64_t> time, std::optional<std::uint64_t> turn) {
        model::SidecarInstalledFile e;
        e.target_path = "t";
        e.claimed_unix = time;
        e.claim_turn = turn;
        return e;
    };
    auto mod = [](bool enabled, std::uint64_t last, std::vector<model::SidecarInstalledFile> entries) {
        model::SidecarModMetadata r;
        r.enabled = enabled;
        r.last_enabled_unix = last;
        r.installed_files = std::move(entries);
        return r;
    };
    model::GameView game;
    storage::SidecarMap records {
        {"L", mod(true, 100, {entry(100, 1)})},
        {"A", mod(true, 100, {entry(100, 4), entry(100, 2)})},
        {"B", mod(true, 100, {entry(100, 3)})},
    };
    // Writes each claim as key, entry number and a minus if it isn't live, from the top down: A1-
    // is A's second entry, not live.
    auto order = [](OwnerIndex const& index) {
        std::vector<std::string> out;
        for (auto const& c : index.claims("t"))
            out.push_back(fmt::format("{}{}{}", c.key, c.entry, c.live ? "" : "-"));
        return out;
    };
    // The times are equal, so the turns 4, 3, 2 and 1 decide. A1 isn't live although A is enabled,
    // because A's newer entry stands for the mod on this target.
    EXPECT_EQ(order(OwnerIndex(game, records)), (std::vector<std::string> {"A0", "B0", "A1-", "L0"}));

    // The clock stands still or went back: the next enable still goes on top.
    auto next = next_claim_stamp(records, 50);
    // The clock says 50 but the records already reach 100, so the time stays at 100 and the turn
    // goes one past the highest, from 4 to 5.
    EXPECT_EQ(next.time, 100u);
    EXPECT_EQ(next.turn, 5u);
    EXPECT_EQ(next_claim_stamp({}, 7).time, 7u);

    // Entries without a rank: the record's time for a mod's first claim on a
    // target; a second one is an older claim and ranks below every other.
    storage::SidecarMap legacy {
        {"L", mod(true, 100, {entry(100, 1)})},
        {"A", mod(true, 300, {entry(std::nullopt, std::nullopt), entry(std::nullopt, std::nullopt)})},
        {"B", mod(false, 200, {entry(std::nullopt, std::nullopt)})},
    };
    // A0 takes its record's 300 and B0 the 200 of a disabled record, so both rank above L's 100,
    // while A's second entry falls to the bottom.
    EXPECT_EQ(order(OwnerIndex(game, legacy)), (std::vector<std::string> {"A0", "B0-", "L0", "A1-"}));
    // Times that stand only on a record count as well: A's 300 is the highest, though its entries
    // carry none.
    EXPECT_EQ(next_claim_stamp(legacy, 0).time, 300u);

    // Written in before the record's time moves on, they keep those places.
    auto a = legacy.at("A");
    keep_claim_ranks(a);
    EXPECT_EQ(a.installed_files[0].claimed_unix, 300u);
    // A stored 0 keeps the second claim below L's 100, where it ranked without a stored time.
    EXPECT_EQ(a.installed_files[1].claimed_unix, 0u);
    // Were the ranks not written in first, A0 would now follow the record to 999.
    a.last_enabled_unix = 999;
    legacy["A"] = a;
    EXPECT_EQ(order(OwnerIndex(game, legacy)), (std::vector<std::string> {"A0", "B0-", "L0", "A1-"}));
}

}
}
