/*
 * Checks the clean-up of orphans, sidecar records whose mod is gone from the mods folder, and the
 * inspection that only counts them. Most setups enable a mod or write a record by hand, take the
 * mod's folder away, and compare the counts with the files, records and mod order left behind. The
 * central rule is an order: the game's original goes back first, and only then may the record and
 * the backup that lead to it go. Faults are injected through m_layer, whose rule stays in force
 * until it is replaced or reset.
 */
#include "library/orphan_cleanup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/digest.h"
#include "deploy/deploy_fixture.h"
#include "deploy/enable.h"
#include "deploy/install_modes.h"
#include "deploy/uninstall.h"
#include "platform/file_layer.h"
#include "storage/game_registry.h"
#include "support/log_capture.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

Result<std::vector<model::ModListEntry>> no_listed_entries(fs::path const&, std::vector<std::string> const&,
    storage::SidecarMap const&)
{
    return std::vector<model::ModListEntry> {};
}

// A registered game over the deployment fixture's folders, with the mod
// list's listing stubbed (the orphans are not in the folder anyway).
class OrphanCleanup : public deploy::test_support::DeployFixture {
protected:
    // Registers g1 with an empty mod order before a test body runs; calling write_games again
    // replaces the whole file.
    OrphanCleanup() { write_games({}); }

    fs::path games_file() { return storage::app_data_dir(m_context).value() / storage::kUserGamesFile; }

    void write_games(std::vector<std::string> const& mod_order)
    {
        // The install and mods folders point at the fixture's own, and modOrder is the only value
        // that differs between calls.
        nlohmann::ordered_json g {{"id", "g1"}, {"name", "Bar Quest"}, {"launcherHint", ""}, {"launchLevel", 0},
            {"modStorageKey", nullptr}, {"modManagementMode", "qv_legacy"}, {"executableHint", ""},
            {"defaultModPath", nullptr}, {"defaultSavePath", nullptr}, {"description", ""}, {"notes", ""},
            {"installDir", game().string()}, {"modsDir", mods().string()}, {"savesDir", nullptr},
            {"coverImagePath", nullptr}, {"modOrder", mod_order}};
        write(games_file(), nlohmann::ordered_json {{"games", {g}}}.dump());
    }

    std::vector<std::string> stored_order()
    {
        auto games = storage::load_user_games(m_context).value();
        return games.at(0).mod_order;
    }

    void enable(std::string const& name, std::uint64_t time, std::string const& mode = "copy")
    {
        ASSERT_TRUE(deploy::set_mod_install_mode(m_context, "g1", name, mode));
        auto done = deploy::enable_mod_deployment(m_context, m_game, mods(), name);
        ASSERT_TRUE(done) << name << ": " << done.error();
        auto r = record(name);
        // The enable time is overwritten with a fixed value, so the order of two mods depends on
        // the numbers given and not on the clock.
        r.last_enabled_unix = time;
        put_record(name, r);
    }

    Result<model::OrphanCleanupResult> cleanup(bool clean_game_root)
    {
        return cleanup_orphan_sidecars(m_context, "g1", clean_game_root, no_listed_entries);
    }

    Result<model::OrphanScanResult> inspect() { return inspect_orphan_sidecars(m_context, "g1", no_listed_entries); }

    // An entry for a file that stands in the game now, as a placement records it.
    model::SidecarInstalledFile placed(fs::path const& target)
    {
        // lstat describes the path itself, not what a link points to. Device, inode, size and
        // modification time together later tell whether the file is still the one that was placed.
        auto info = platform::posix_file_layer().lstat(target).value();
        model::SidecarInstalledFile entry;
        entry.original_path = target.filename().string();
        entry.target_path = target.string();
        entry.deployment_mode = "copy";
        entry.placed_identity = model::PlacedIdentity {info.device, info.inode, info.size, info.modified_ns};
        return entry;
    }

    // Order of the numbers: records removed, names taken from the mod order, backup folders
    // removed, residual files removed.
    static model::OrphanCleanupResult counts(std::uint64_t records, std::uint64_t order, std::uint64_t backups,
        std::uint64_t residuals)
    {
        return {records, order, backups, residuals};
    }
};

TEST_F(OrphanCleanup, ADeployedOrphanGetsItsOriginalsBackBeforeItsRecordGoes)
{
    // t.esp is the game's own file, so enabling A has to back up "G". New/only.txt has no original
    // and brings a folder with it that must go again.
    write(game() / "Data/t.esp", "G");
    write(mods() / "A/Data/t.esp", "A");
    write(mods() / "A/Data/New/only.txt", "A only");
    enable("A", 100);
    ASSERT_EQ(m_tree.read((game() / "Data/t.esp").string()), "A");
    ASSERT_TRUE(fs::exists(store() / "mod-replacements/g1/A"));
    // "A" and "A.disabled" both stand for the orphan, which makes two names removed. "kept" has no
    // record and no folder, and stays.
    write_games({"A", "A.disabled", "kept"});
    fs::remove_all(mods() / "A");

    // The restore fails at its rename: the orphan, its record and its
    // backups all stay, and nothing is counted but its name in the order.
    m_layer.set_rule([](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        // Matches by destination name, so only the move that puts t.esp back fails.
        if (call.call == korvel::test::FileCall::RenameNoReplace && call.second.filename() == "t.esp")
            return EIO;
        return std::nullopt;
    });
    korvel::test::LogCapture logs;
    // An orphan that cannot be undone does not fail the whole call: the result is a success, and
    // the trouble shows in the log and the zero counts.
    auto failed = cleanup(true);
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(*failed, counts(0, 2, 0, 0));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "orphan left in place"));
    EXPECT_TRUE(records().contains("A"));
    EXPECT_TRUE(fs::exists(store() / "mod-replacements/g1/A"));
    EXPECT_EQ(stored_order(), std::vector<std::string> {"kept"});

    m_layer.set_rule({});
    // Runs with false on purpose: putting originals back and removing the mod's own New folder
    // belong to undoing the deployment, not to the optional removal of residual files. The order
    // count is 0 because the first run already took the names.
    auto done = cleanup(false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, counts(1, 0, 1, 0));
    EXPECT_EQ(m_tree.read((game() / "Data/t.esp").string()), "G");
    EXPECT_FALSE(fs::exists(game() / "Data/New"));
    EXPECT_FALSE(records().contains("A"));
    EXPECT_FALSE(fs::exists(store() / "mod-replacements/g1/A"));
    EXPECT_EQ(inspect().value().orphans.size(), 0u);
}

// The orphan's original lies under another enabled mod: the record is the
// only way back to it, so it stays (hidden) until that mod leaves, and the
// next clean-up then finds nothing left to protect.
TEST_F(OrphanCleanup, AnOrphanWhoseBackupIsStillCoveredStaysUntilTheTargetIsFree)
{
    write(game() / "Data/t.esp", "G");
    write(mods() / "O/Data/t.esp", "O");
    write(mods() / "M/Data/t.esp", "M");
    // O goes first and holds the backup of "G"; M is then placed over O's file. Removing O's
    // record now would cut the link to "G" while M still covers it.
    enable("O", 100);
    enable("M", 200);
    fs::remove_all(mods() / "O");

    auto first = cleanup(true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, counts(0, 0, 0, 0));
    EXPECT_EQ(record("O").hidden, true);
    EXPECT_TRUE(fs::exists(store() / "mod-replacements/g1/O"));
    EXPECT_EQ(m_tree.read((game() / "Data/t.esp").string()), "M");
    // A hidden record is no longer reported as an orphan, yet the second clean-up below still
    // finds and removes it.
    EXPECT_TRUE(inspect().value().orphans.empty());

    auto left = deploy::uninstall_mod_files(m_context, m_game, mods(), "M");
    ASSERT_TRUE(left) << left.error();
    // With O's folder gone, M's departure brings back the game's "G" and not O's file.
    EXPECT_EQ(m_tree.read((game() / "Data/t.esp").string()), "G");
    auto second = cleanup(true);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->sidecar_removed, 1u);
    EXPECT_FALSE(records().contains("O"));
    EXPECT_EQ(m_tree.read((game() / "Data/t.esp").string()), "G");
}

// A fault at every file call of the clean-up of a deployed orphan: the
// game's original is always in the game or in a backup a record or the
// journal names, and a second run ends with the original back and the
// orphan gone.
TEST_F(OrphanCleanup, AFaultAtAnyCallLosesNoOriginalAndASecondRunFinishes)
{
    int calls = 0;
    // Round k fails the k-th file call. The loop ends once a run makes fewer than k calls, so the
    // last round runs without a fault: if a clean run made 20 calls, round 21 would be the last.
    for (int k = 1;; ++k) {
        reset_dirs();
        write_games({});
        write(game() / "Data/t.esp", "G");
        write(mods() / "A/Data/t.esp", "A");
        write(mods() / "A/New/n.txt", "A");
        enable("A", 100);
        fs::remove_all(mods() / "A");
        // Resets the counter after the setup, so that k counts only calls made by the clean-up.
        m_layer.reset();
        m_layer.fail_at(k, EIO);
        // The result is left unchecked because it depends on which call failed; what must hold in
        // every round is that no original is lost.
        auto first = cleanup(true);
        calls = m_layer.calls();
        auto round = fmt::format("fault at call {}", k);
        auto losses = korvel::test::find_losses(
            {{game() / "Data/t.esp", crypto::sha256_hex("G")}}, backup_references(), {});
        // losses.front() is evaluated only when the expectation fails, so it is not reached with
        // an empty list.
        EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
        m_layer.reset();
        auto second = cleanup(true);
        ASSERT_TRUE(second) << round << ": " << second.error();
        EXPECT_EQ(m_tree.read((game() / "Data/t.esp").string()), "G") << round;
        EXPECT_FALSE(fs::exists(game() / "New")) << round;
        EXPECT_FALSE(records().contains("A")) << round;
        EXPECT_FALSE(fs::exists(store() / "mod-replacements/g1/A")) << round;
        if (HasFailure() || calls < k)
            break;
    }
    // Keeps the loop from passing with hardly any rounds, as it would if the clean-up bypassed the
    // faulty layer.
    EXPECT_GT(calls, 10);
}

TEST_F(OrphanCleanup, AResidualFileGoesOnlyWhileItIsOursInAnAllowedFolderAndUnclaimed)
{
    // Gives M a real folder, so that M is no orphan and its claim on a file counts.
    write(mods() / "M/m.txt", "M");
    auto ours = write(game() / "r/ours.txt", "R");
    auto changed = write(game() / "r/changed.txt", "R");
    auto claimed = write(game() / "r/claimed.txt", "R");
    auto outside = write(m_tree.path("elsewhere/out.txt"), "R");
    // A link now stands where the orphan placed a file.
    auto target = write(game() / "r/target.txt", "T");
    // The entry carries the identity of the link's target. A check that followed the link would
    // find a match and take the link for the placed file.
    auto link_entry = placed(target);
    link_entry.target_path = (game() / "r/link").string();
    fs::create_symlink(target, game() / "r/link");
    fs::create_directories(game() / "r/folder");

    model::SidecarModMetadata orphan;
    orphan.enabled = false;
    for (auto const& path : {ours, changed, claimed, outside})
        orphan.installed_files.push_back(placed(path));
    orphan.installed_files.push_back(link_entry);
    // Same idea for a directory: the recorded identity is a file's, so the folder must not be
    // removed.
    auto folder_entry = placed(target);
    folder_entry.target_path = (game() / "r/folder").string();
    orphan.installed_files.push_back(folder_entry);
    put_record("R", orphan);
    model::SidecarModMetadata other;
    other.enabled = true;
    other.installed_files.push_back(placed(claimed));
    put_record("M", other);
    // Replaced by another file after the placement: no longer ours.
    fs::remove(changed);
    write(changed, "someone else's");

    auto kept = state();
    auto without = cleanup(false);
    ASSERT_TRUE(without) << without.error();
    // Without the flag only the record goes; every file under the game folder stays as it was.
    EXPECT_EQ(*without, counts(1, 0, 0, 0));
    EXPECT_EQ(korvel::test::diff_snapshots(kept.game, state().game), std::vector<std::string> {});

    // The first run deleted the record, so it is stored again. Its identities are still right
    // because no game file was touched.
    put_record("R", orphan);
    korvel::test::LogCapture logs;
    auto with = cleanup(true);
    ASSERT_TRUE(with) << with.error();
    // Of the six entries only ours.txt may go. The others fail on identity, on M's claim, on lying
    // outside the game, or on being a link or a folder.
    EXPECT_EQ(*with, counts(1, 0, 0, 1));
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(fs::is_symlink(game() / "r/link"));
    EXPECT_EQ(m_tree.read(target.string()), "T");
    EXPECT_EQ(m_tree.read(changed.string()), "someone else's");
    EXPECT_EQ(m_tree.read(claimed.string()), "R");
    EXPECT_EQ(m_tree.read(outside.string()), "R");
    EXPECT_TRUE(fs::is_directory(game() / "r/folder"));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "reason=claimed by M"));
}

// Another writer holds the database: the record cannot go, so its backup
// folder is not touched, yet its name leaves the order.
TEST_F(OrphanCleanup, AnOrphanWhoseRecordCannotBeDeletedKeepsEverythingButItsName)
{
    model::SidecarModMetadata orphan;
    orphan.enabled = false;
    put_record("gone", orphan);
    fs::create_directories(store() / "mod-replacements/g1/gone/1");
    write_games({"gone.disabled"});
    // Without deployment state, so nothing but the record's own delete writes.
    auto holder = storage::open_sidecar_db(mods()).value();
    // BEGIN IMMEDIATE takes SQLite's write lock at once. The clean-up can still read the record,
    // but its delete is refused until the ROLLBACK below.
    holder->exec("BEGIN IMMEDIATE");
    korvel::test::LogCapture logs;
    auto done = cleanup(true);
    holder->exec("ROLLBACK");
    ASSERT_TRUE(done) << done.error();
    // The one name counted is "gone.disabled", matched to the record "gone" without its suffix.
    // The order lives in the games file, which the lock does not cover.
    EXPECT_EQ(*done, counts(0, 1, 0, 0));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "清理 sidecar 失败 gone: "));
    EXPECT_TRUE(records().contains("gone"));
    EXPECT_TRUE(fs::exists(store() / "mod-replacements/g1/gone/1"));
    EXPECT_TRUE(stored_order().empty());
}

TEST_F(OrphanCleanup, NoOrphanChangesNothingAndInspectionOnlyReads)
{
    write(mods() / "present/a.txt", "x");
    put_record("present", {});
    // Both time and content are kept: rewriting the file with the same bytes would show only in
    // its time.
    auto before = fs::last_write_time(games_file());
    auto const bytes = m_tree.read(games_file().string());
    auto none = cleanup(true);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, counts(0, 0, 0, 0));
    EXPECT_EQ(m_tree.read(games_file().string()), bytes);
    EXPECT_EQ(fs::last_write_time(games_file()), before);

    // One orphan with three residual files and a backup folder, one with none.
    model::SidecarModMetadata heavy;
    heavy.name = "Heavy";
    heavy.enabled = false;
    for (auto const& name : {"a", "b", "c"})
        heavy.installed_files.push_back(placed(write(game() / name, name)));
    put_record("heavy", heavy);
    // An empty record without a mod folder is an orphan too. It raises the orphan count to 2 but
    // adds nothing to the totals of 3 files and 1 backup folder.
    put_record("light", {});
    fs::create_directories(store() / "mod-replacements/g1/heavy/1");
    auto start = state();
    auto first = inspect();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->residual_file_count, 3u);
    EXPECT_EQ(first->backup_dir_count, 1u);
    EXPECT_EQ(first->orphans.size(), 2u);
    auto second = inspect();
    ASSERT_TRUE(second) << second.error();
    // An equal second answer, together with the unchanged state below, shows that inspecting
    // neither hides nor removes a record.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(differences(start, state()), "");
}

TEST_F(OrphanCleanup, InspectionAnswersForGamesWithoutAFolder)
{
    // A configured folder that does not exist gives an empty scan instead of an error, and the
    // scan must not create it.
    fs::remove_all(mods());
    auto empty = inspect();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, model::OrphanScanResult {});
    EXPECT_FALSE(fs::exists(mods()));
    EXPECT_EQ(inspect_orphan_sidecars(m_context, "nobody", no_listed_entries).error(), "未找到对应的游戏。");
    EXPECT_EQ(cleanup_orphan_sidecars(m_context, "nobody", true, no_listed_entries).error(), "未找到对应的游戏。");
    auto text = m_tree.read(games_file().string());
    auto json = nlohmann::json::parse(text);
    // A folder that was never configured is a different case from a missing one: both inspection
    // and clean-up refuse with their own message.
    json["games"][0]["modsDir"] = nullptr;
    write(games_file(), json.dump());
    EXPECT_EQ(inspect().error(), "当前游戏还没有配置模组目录。");
    EXPECT_EQ(cleanup(false).error(), "当前游戏还没有配置模组目录。");
}

}
}
