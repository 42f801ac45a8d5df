#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/digest.h"
#include "deploy/enable.h"
#include "deploy/environment.h"
#include "deploy/file_steps.h"
#include "deploy/install_modes.h"
#include "deploy/uninstall.h"
#include "deploy_fixture.h"
#include "platform/file_layer.h"
#include "storage/write_locks.h"
#include "support/crash_runner.h"
#include "support/fault_sqlite_vfs.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

// What a tree holds, by bytes: a put-back original is a new file, so its
// inode differs from the one the game had.
std::map<std::string, std::string> snapshot_contents(korvel::test::TreeSnapshot const& tree)
{
    std::map<std::string, std::string> out;
    for (auto const& [path, entry] : tree.entries)
        out[path] = entry.type == FileType::Regular ? entry.sha256 : entry.type == FileType::Symlink ? "link:" + entry.link_target
                                                                                                     : "dir";
    return out;
}

class Uninstall : public test_support::DeployFixture {
protected:
    using test_support::DeployFixture::DeployFixture;

    // Enables the mod and stamps its record with `time`, so the environment
    // restore takes mods out by the order of the test rather than by the
    // second they ran in (claims rank by their enable's turn anyway).
    void enable_at(std::string const& name, std::uint64_t time)
    {
        auto done = enable_mod_deployment(m_context, m_game, mods(), name);
        ASSERT_TRUE(done) << name << ": " << done.error();
        auto r = record(name);
        r.last_enabled_unix = time;
        put_record(name, r);
    }

    Result<std::vector<std::string>> uninstall(std::string const& name)
    {
        return uninstall_mod_files(m_context, m_game, mods(), name);
    }

    void set_mode(std::string const& name, std::string const& mode)
    {
        ASSERT_TRUE(set_mod_install_mode(m_context, "g1", name, mode));
    }

    std::string at(std::string const& relative) { return m_tree.read((game() / relative).string()); }

    bool no_deployment_state()
    {
        for (auto const& [key, r] : records()) {
            if (r.enabled == true || !r.installed_files.empty() || !r.replaced_roots.empty())
                return false;
        }
        return true;
    }

    std::map<fs::path, std::string> library_hashes()
    {
        std::map<fs::path, std::string> out;
        for (auto const& [path, sha] : korvel::test::file_hashes(mods())) {
            if (!path.filename().string().starts_with(storage::kSidecarDbFileName))
                out[path] = sha;
        }
        return out;
    }
};

// Three mods over one game file, enabled A, B, C in turn, each placement
// mode, then disabled in every order: after each step the file is the top
// enabled mod's, else the game's own; at the end everything is as it was.
TEST_F(Uninstall, AStackOfThreeGivesEachTargetToTheTopEnabledOwner)
{
    std::vector<std::vector<std::string>> modes = {
        {"copy", "copy", "copy"}, {"hard_link", "copy", "hard_link"}, {"hard_link", "hard_link", "hard_link"}};
    std::vector<std::string> names = {"A", "B", "C"};
    for (auto const& mode : modes) {
        auto order = names;
        do {
            reset_dirs();
            write(game() / "Data/t.esp", "G");
            write(game() / "keep.txt", "keep");
            for (std::size_t i = 0; i < names.size(); ++i) {
                write(mods() / names[i] / "Data/t.esp", names[i]);
                write(mods() / names[i] / "Data/New/only.txt", names[i] + " only");
                set_mode(names[i], mode[i]);
            }
            auto start = state();
            auto library = library_hashes();
            for (std::size_t i = 0; i < names.size(); ++i)
                enable_at(names[i], 100 + i);
            std::set<std::string> enabled(names.begin(), names.end());
            std::string round = fmt::format("{} {} {} / {}{}{}", mode[0], mode[1], mode[2], order[0], order[1], order[2]);
            for (auto const& name : order) {
                auto done = uninstall(name);
                ASSERT_TRUE(done) << round << ": " << done.error();
                enabled.erase(name);
                std::string expected = enabled.empty() ? "G" : *enabled.rbegin();
                EXPECT_EQ(at("Data/t.esp"), expected) << round << " after " << name;
                EXPECT_EQ(library_hashes(), library) << round;
                auto losses = korvel::test::find_losses(
                    {{game() / "Data/t.esp", crypto::sha256_hex("G")}}, backup_references(), library);
                EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
            }
            auto end = state();
            EXPECT_EQ(snapshot_contents(end.game), snapshot_contents(start.game)) << round;
            EXPECT_EQ(end.library.entries, start.library.entries) << round; // link counts back to one
            EXPECT_TRUE(no_deployment_state()) << round;
            EXPECT_FALSE(fs::exists(store() / "mod-replacements/g1/A")) << round;
            if (HasFailure())
                return;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// A hard-link disable on a full disk: every file comes back, the record
// write fails, and the answer says so; the journal stays until the next
// start writes the records.
TEST_F(Uninstall, ADisableWhoseRecordWriteFindsTheDiskFullSaysTheFilesAreBack)
{
    korvel::test::FaultSqliteVfs vfs;
    write(game() / "Data/orig.esp", "game's own");
    write(mods() / "M/Data/orig.esp", "M");
    write(mods() / "M/Data/new.esp", "new");
    set_mode("M", "hard_link");
    enable_at("M", 100);
    // The database writes before the record commit may fail unheard (they
    // only speed lists up); the first one the disable answers is its record write.
    for (int k = 1; k < 200; ++k) {
        ASSERT_EQ(at("Data/orig.esp"), "M");
        vfs.reset();
        vfs.fail_at(k, SQLITE_FULL);
        auto off = uninstall("M");
        vfs.reset();
        if (off) {
            ASSERT_TRUE(enable_mod_deployment(m_context, m_game, mods(), "M"));
            continue;
        }
        EXPECT_EQ(off.error(), "文件已全部还原，记录将在空间释放后更新。") << "write " << k;
        EXPECT_EQ(at("Data/orig.esp"), "game's own");
        EXPECT_FALSE(fs::exists(game() / "Data/new.esp"));
        // The next start writes the records.
        auto settled = settle_deploy_journal(m_context, m_game.id);
        ASSERT_TRUE(settled) << settled.error();
        EXPECT_TRUE(no_deployment_state());
        EXPECT_EQ(at("Data/orig.esp"), "game's own");
        return;
    }
    FAIL() << "no record write of the disable failed";
}

// The disable above, then what settles it: the environment restore, whose
// lock's entry step settles the journal before its body runs (as the program
// sets it), and the start. Each says what it settled, once.
TEST_F(Uninstall, WhatSettlesADisableTheDiskCutShortSaysSo)
{
    korvel::test::FaultSqliteVfs vfs;
    write(game() / "Data/orig.esp", "game's own");
    write(mods() / "M/Data/orig.esp", "M");
    set_mode("M", "hard_link");
    auto fail_the_disable = [&] {
        for (int k = 1; k < 200; ++k) {
            vfs.reset();
            vfs.fail_at(k, SQLITE_FULL);
            auto off = uninstall("M");
            vfs.reset();
            if (!off)
                return off.error() == "文件已全部还原，记录将在空间释放后更新。";
            if (!enable_mod_deployment(m_context, m_game, mods(), "M"))
                return false;
        }
        return false;
    };
    m_game.mods_dir = mods().string();
    storage::set_game_lock_entry_step([this](std::string_view game_id) { return settle_deploy_journal(m_context, game_id); });
    struct NoEntryStepAfter {
        ~NoEntryStepAfter() { storage::set_game_lock_entry_step(nullptr); }
    } no_entry_step;

    enable_at("M", 100);
    ASSERT_TRUE(fail_the_disable());
    auto restored = storage::with_game_write_lock(
        m_game.id, "restore_game_environment", [&] { return restore_game_environment(m_context, m_game); });
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->message, "已还原环境，卸载 1 个模组并恢复备份文件。\n上次未完成的停用已补完：M，文件已还原，记录已更新。");
    EXPECT_TRUE(no_deployment_state());
    EXPECT_EQ(at("Data/orig.esp"), "game's own");
    auto again = storage::with_game_write_lock(
        m_game.id, "restore_game_environment", [&] { return restore_game_environment(m_context, m_game); });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->message, "当前没有需要还原的已安装模组。");

    enable_at("M", 200);
    ASSERT_TRUE(fail_the_disable());
    std::vector<std::string> settled;
    EXPECT_TRUE(settle_deploy_journals(m_context, &settled).empty());
    EXPECT_EQ(settled, std::vector<std::string> {"g1: 上次未完成的停用已补完：M，文件已还原，记录已更新。"});
    EXPECT_TRUE(no_deployment_state());
    EXPECT_TRUE(take_settled_runs(m_context, m_game.id).empty());

    // At start an earlier settle's lock (a mods-folder swap's) may take the
    // journal first: the start still says it.
    enable_at("M", 300);
    ASSERT_TRUE(fail_the_disable());
    ASSERT_TRUE(storage::with_game_write_lock(m_game.id, "settle_pack_swap", [] { return Result<void> {}; }));
    settled.clear();
    EXPECT_TRUE(settle_deploy_journals(m_context, &settled).empty());
    EXPECT_EQ(settled, std::vector<std::string> {"g1: 上次未完成的停用已补完：M，文件已还原，记录已更新。"});
    EXPECT_TRUE(no_deployment_state());
}

// A copy-mode disable whose backups lie on another device (they are copied
// back) stops at its second put-back. The original that came back is then
// written anew by the game; the retry leaves that file as it is, puts the
// others back and moves nothing aside.
TEST_F(Uninstall, ARetryLeavesTheOriginalsACutShortDisableBroughtBack)
{
    std::vector<std::string> const names = {"a.ini", "b.ini", "c.ini"};
    for (auto const& name : names) {
        write(game() / "Data" / name, "game's " + name);
        write(mods() / "M/Data" / name, "M's " + name);
    }
    set_mode("M", "copy");
    enable_at("M", 100);
    auto const backups = (store() / "mod-replacements").string();
    int put_backs = 0;
    m_layer.set_rule([&](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == korvel::test::FileCall::RenameNoReplace && call.path.string().starts_with(backups))
            return EXDEV;
        if (call.call == korvel::test::FileCall::Open && call.path.string().ends_with(".korvel-restore") && ++put_backs == 2)
            return ENOSPC;
        return std::nullopt;
    });
    auto off = uninstall("M");
    ASSERT_FALSE(off);
    std::vector<std::string> back;
    for (auto const& name : names) {
        if (at("Data/" + name) == "game's " + name)
            back.push_back(name);
    }
    ASSERT_EQ(back.size(), 1u) << off.error();
    write(game() / "Data" / back[0], "the game's newer " + back[0]);

    m_layer.set_rule({});
    auto retried = uninstall("M");
    ASSERT_TRUE(retried) << retried.error();
    for (auto const& name : names)
        EXPECT_EQ(at("Data/" + name), name == back[0] ? "the game's newer " + name : "game's " + name);
    EXPECT_TRUE(no_deployment_state());
    EXPECT_TRUE(korvel::test::file_hashes(store() / "displaced").empty());
}

// A disable of many files settles them on several threads. One that fails
// stops it, and every target settled by then, before the failed one and
// after it, is noted as such: the retry leaves alone what was written at
// each of them since.
TEST_F(Uninstall, ARetryKeepsWhatLandedOnEveryTargetTheThreadsSettled)
{
    constexpr int kFiles = 1'200;
    for (int i = 0; i < kFiles; ++i)
        write(mods() / "M" / fmt::format("Data/d{}/f{:04}.txt", i / 300, i), "M");
    set_mode("M", "hard_link");
    enable_at("M", 100);
    m_layer.set_rule([](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == korvel::test::FileCall::Unlink && call.path.string().ends_with("f0450.txt"))
            return EIO;
        return std::nullopt;
    });
    auto off = uninstall("M");
    ASSERT_FALSE(off);
    EXPECT_NE(off.error().find("f0450.txt"), std::string::npos) << off.error();
    m_layer.set_rule({});

    std::vector<fs::path> written;
    for (int i = 0; i < kFiles; ++i) {
        auto const target = game() / fmt::format("Data/d{}/f{:04}.txt", i / 300, i);
        if (!fs::exists(target))
            written.push_back(write(target, "the user's"));
    }
    ASSERT_FALSE(written.empty());
    auto retried = uninstall("M");
    ASSERT_TRUE(retried) << retried.error();
    for (auto const& target : written)
        EXPECT_EQ(m_tree.read(target.string()), "the user's") << target;
    EXPECT_FALSE(fs::exists(game() / "Data/d1/f0450.txt"));
    EXPECT_TRUE(korvel::test::file_hashes(store() / "displaced").empty());
    EXPECT_TRUE(no_deployment_state());
}

// Temporary copies a cut-off run left beside the targets (a restore's, as a
// file or a folder, and a placement's), in the install folder itself and in
// folders below it, go with the disable; a name that only looks like one, of
// a file that is no target, stays.
TEST_F(Uninstall, TheTemporariesACutOffRunLeftBesideTheTargetsGo)
{
    write(game() / "top.ini", "game's top");
    write(game() / "Data/a.esp", "game's a");
    for (auto const& relative : {"top.ini", "Data/a.esp", "Data/new.txt", "Deep/Er/n.txt"})
        write(mods() / "M" / relative, std::string("M's ") + relative);
    write(game() / "Data/keep.txt.korvel-restore", "not a temporary");
    set_mode("M", "hard_link");
    auto start = state();
    enable_at("M", 100);
    struct Left {
        fs::path path;
        bool folder;
    };
    std::vector<Left> const left = {
        {game() / "top.ini.korvel-restore", false},
        {game() / ".top.ini.korvel-part", false},
        {game() / "Data/a.esp.korvel-restore", true},
        {game() / "Data/.new.txt.korvel-part", false},
        {game() / "Deep/Er/n.txt.korvel-restore", false},
    };
    for (auto const& temp : left)
        write(temp.folder ? temp.path / "half/copied.txt" : temp.path, "half copied");
    auto off = uninstall("M");
    ASSERT_TRUE(off) << off.error();
    for (auto const& temp : left)
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path))) << temp.path;
    EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game));
    EXPECT_TRUE(no_deployment_state());
}

TEST_F(Uninstall, EdgeCases)
{
    // No record: nothing to do.
    write(game() / "a.txt", "G");
    auto before = state();
    auto none = uninstall("Nobody");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(differences(before, state()), "");

    // A disabled record keeps every entry and touches nothing.
    model::SidecarModMetadata off;
    off.enabled = false;
    model::SidecarInstalledFile entry;
    entry.original_path = "a.txt";
    entry.target_path = (game() / "a.txt").string();
    entry.deployment_mode = "copy";
    off.installed_files = {entry};
    put_record("Off", off);
    before = state();
    ASSERT_TRUE(uninstall("Off"));
    EXPECT_EQ(differences(before, state()), "");

    // The only claimant over a game file, and a new file two folders deep:
    // the original is back, the new file and its folders are gone, the
    // record tracks nothing and the backups are released.
    reset_dirs();
    write(game() / "Data/a.txt", "G");
    write(mods() / "X/Data/a.txt", "x");
    write(mods() / "X/New/Deeper/n.txt", "n");
    auto start = state();
    enable_at("X", 1);
    auto released = uninstall("X");
    ASSERT_TRUE(released) << released.error();
    EXPECT_EQ(*released, std::vector<std::string> {"X"});
    EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game));
    EXPECT_TRUE(record("X").installed_files.empty());
    EXPECT_EQ(record("X").enabled, false);
    EXPECT_FALSE(fs::exists(store() / "mod-replacements/g1/X"));
    EXPECT_FALSE(fs::exists(store() / "deploy-journal"));

    // A target gone meanwhile is simply vacated.
    enable_at("X", 2);
    fs::remove(game() / "New/Deeper/n.txt");
    ASSERT_TRUE(uninstall("X"));
    EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game));

    // A real folder at a target: refused, nothing written.
    enable_at("X", 3);
    fs::remove(game() / "New/Deeper/n.txt");
    fs::create_directories(game() / "New/Deeper/n.txt");
    before = state();
    auto refused = uninstall("X");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("部署目标不是文件，已阻止覆盖：")) << refused.error();
    EXPECT_EQ(differences(before, state()), "");
}

TEST_F(Uninstall, ReplacedRootsComeBackDeepestFirstAndCoverTheirEntries)
{
    write(game() / "a/b/c.txt", "mod c");
    write(game() / "a/x.txt", "mod x");
    write(game() / "ab/c.txt", "mod ab");
    auto set = store() / "mod-replacements/g1/R/1";
    write(set / "a/x.txt", "G x");
    write(set / "a-b/c.txt", "G c");
    model::SidecarModMetadata r;
    r.enabled = true;
    r.replaced_roots = {{"a", false, (set / "a").string(), true}, {"a/b", false, (set / "a-b").string(), true}};
    model::SidecarInstalledFile under;
    under.original_path = "a\\b\\c.txt";
    under.target_relative_path = "a\\b\\c.txt";
    under.target_path = (game() / "a/b/c.txt").string();
    under.deployment_mode = "copy";
    model::SidecarInstalledFile beside;
    beside.original_path = "ab\\c.txt";
    beside.target_relative_path = "ab\\c.txt";
    beside.target_path = (game() / "ab/c.txt").string();
    beside.deployment_mode = "copy";
    r.installed_files = {under, beside};
    put_record("R", r);
    auto done = uninstall("R");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(at("a/x.txt"), "G x");
    EXPECT_FALSE(fs::exists(game() / "a/b"));
    // ab/c.txt was handled on its own: no backup, not the mod's placement by
    // identity or bytes of a library file, so it is moved aside, not deleted.
    EXPECT_FALSE(fs::exists(game() / "ab/c.txt"));
    EXPECT_EQ(korvel::test::file_hashes(store() / "displaced").size(), 4u);
    EXPECT_TRUE(record("R").replaced_roots.empty());
}

// Record paths that are empty, climb out, point outside or at a folder are
// refused before anything changes; so is an entry whose backup is gone.
TEST_F(Uninstall, RecordPathsAreCheckedBeforeAnythingIsDeleted)
{
    fs::create_directories(game() / "Folder");
    fs::create_directory_symlink(game() / "Folder", game() / "LinkToFolder");
    write(m_tree.path("outside/victim.txt"), "victim");
    struct Case {
        std::string target;
        std::optional<std::string> backup;
        std::string error_start;
    };
    std::vector<Case> cases = {
        {"", std::nullopt, "模组记录中的部署路径无效"},
        {".", std::nullopt, "模组记录中的部署路径无效"},
        {"..\\x", std::nullopt, "模组记录中的部署路径无效"},
        {"a/../..", std::nullopt, "模组记录中的部署路径无效"},
        {(game() / "Data/../../outside/victim.txt").string(), std::nullopt, "模组记录中的部署路径无效"},
        {m_tree.path("outside/victim.txt").string(), std::nullopt, "部署目标不在允许的目录内"},
        {(game() / "Folder").string(), std::nullopt, "部署目标不是文件，已阻止覆盖："},
        {(game() / "LinkToFolder").string(), std::nullopt, "部署目标不是文件，已阻止覆盖："},
        {(game() / "a.txt").string(), m_tree.path("outside/victim.txt").string(), "模组记录中的备份路径无效"},
    };
    write(game() / "a.txt", "mod a");
    // Alone, and amid enough plain entries that a mod of many files looks at
    // its targets ahead, on several threads.
    std::vector<model::SidecarInstalledFile> plain;
    for (int i = 0; i < 600; ++i) {
        model::SidecarInstalledFile entry;
        entry.original_path = fmt::format("pad/f{:03}.txt", i);
        entry.target_path = write(game() / entry.original_path, "pad").string();
        entry.deployment_mode = "copy";
        plain.push_back(entry);
    }
    for (bool const amid_many : {false, true}) {
        for (auto const& c : cases) {
            model::SidecarModMetadata m;
            m.enabled = true;
            model::SidecarInstalledFile entry;
            entry.original_path = "a.txt";
            entry.target_path = c.target;
            entry.backup_path = c.backup;
            entry.deployment_mode = "copy";
            m.installed_files = {entry};
            if (amid_many) {
                m.installed_files.insert(m.installed_files.begin(), plain.begin(), plain.begin() + 300);
                m.installed_files.insert(m.installed_files.end(), plain.begin() + 300, plain.end());
            }
            put_record("M", m);
            auto before = state();
            auto answer = uninstall("M");
            ASSERT_FALSE(answer) << "target " << c.target;
            EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.target << ": " << answer.error();
            EXPECT_EQ(differences(before, state()), "") << c.target;
        }
    }
}

TEST_F(Uninstall, ScenariosKeepTheGameFiles)
{
    // Enabled twice, then disabled: the game's file is back.
    write(game() / "Data/x.esp", "G");
    write(mods() / "X/Data/x.esp", "x");
    auto start = state();
    enable_at("X", 1);
    enable_at("X", 2);
    ASSERT_TRUE(uninstall("X"));
    EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game));

    // A over G, B over A; disable A, enable A, disable B, disable A.
    for (auto const& [mode_a, mode_b] : std::vector<std::pair<std::string, std::string>> {
             {"copy", "copy"}, {"hard_link", "copy"}, {"hard_link", "hard_link"}}) {
        reset_dirs();
        write(game() / "t.txt", "G");
        write(mods() / "A/t.txt", "a");
        write(mods() / "B/t.txt", "b");
        set_mode("A", mode_a);
        set_mode("B", mode_b);
        start = state();
        enable_at("A", 1);
        enable_at("B", 2);
        ASSERT_TRUE(uninstall("A"));
        EXPECT_EQ(at("t.txt"), "b");
        enable_at("A", 3);
        EXPECT_EQ(at("t.txt"), "a");
        ASSERT_TRUE(uninstall("B"));
        EXPECT_EQ(at("t.txt"), "a") << mode_a << "/" << mode_b;
        ASSERT_TRUE(uninstall("A"));
        EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game)) << mode_a << "/" << mode_b;
        EXPECT_TRUE(no_deployment_state());
    }

    // The game rewrites one target, the user deletes another, and a file
    // appears at a formerly new target: foreign bytes go aside, G comes back.
    reset_dirs();
    write(game() / "r.txt", "G r");
    write(game() / "d.txt", "G d");
    write(mods() / "X/r.txt", "x r");
    write(mods() / "X/d.txt", "x d");
    write(mods() / "X/n.txt", "x n");
    start = state();
    enable_at("X", 1);
    fs::remove(game() / "r.txt");
    write(game() / "r.txt", "game rewrote");
    fs::remove(game() / "d.txt");
    fs::remove(game() / "n.txt");
    write(game() / "n.txt", "new by the game");
    auto done = uninstall("X");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(at("r.txt"), "G r");
    EXPECT_EQ(at("d.txt"), "G d");
    EXPECT_FALSE(fs::exists(game() / "n.txt"));
    std::set<std::string> aside;
    for (auto const& [path, sha] : korvel::test::file_hashes(store() / "displaced"))
        aside.insert(sha);
    EXPECT_EQ(aside, (std::set<std::string> {crypto::sha256_hex("game rewrote"), crypto::sha256_hex("new by the game")}));

    // Two spellings of one folder are two files here; each comes back.
    for (auto first : {"U", "L"}) {
        reset_dirs();
        write(game() / "Data/X.esp", "G upper");
        write(game() / "data/x.esp", "G lower");
        write(mods() / "U/Data/X.esp", "u");
        write(mods() / "L/data/x.esp", "l");
        start = state();
        enable_at("U", 1);
        enable_at("L", 2);
        ASSERT_TRUE(uninstall(first));
        ASSERT_TRUE(uninstall(first == std::string("U") ? "L" : "U"));
        EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game)) << first;
    }
}

// L over G, A over L, B over A; A leaves and comes back over B. A's first
// claim still sits between B and L: whichever order the three then leave in,
// the file is the one of the latest-enabled mod still on, and G at the end.
TEST_F(Uninstall, AnOlderClaimOfAReEnabledModKeepsItsPlaceInTheStack)
{
    std::vector<std::vector<std::string>> modes = {
        {"copy", "copy", "copy"}, {"hard_link", "copy", "hard_link"}, {"hard_link", "hard_link", "hard_link"}};
    std::vector<std::string> const names = {"L", "A", "B"};
    for (auto const& mode : modes) {
        std::vector<std::string> order = {"A", "B", "L"};
        do {
            reset_dirs();
            write(game() / "t.txt", "G");
            for (std::size_t i = 0; i < names.size(); ++i) {
                write(mods() / names[i] / "t.txt", names[i]);
                set_mode(names[i], mode[i]);
            }
            auto start = state();
            auto library = library_hashes();
            enable_at("L", 1);
            enable_at("A", 2);
            enable_at("B", 3);
            ASSERT_TRUE(uninstall("A"));
            enable_at("A", 4);
            std::string round = fmt::format("{} {} {} / {}{}{}", mode[0], mode[1], mode[2], order[0], order[1], order[2]);
            ASSERT_EQ(at("t.txt"), "A") << round;
            // Latest-enabled first.
            std::vector<std::string> on = {"A", "B", "L"};
            for (auto const& name : order) {
                auto done = uninstall(name);
                ASSERT_TRUE(done) << round << ": " << done.error();
                std::erase(on, name);
                EXPECT_EQ(at("t.txt"), on.empty() ? "G" : on.front()) << round << " after " << name;
                auto losses = korvel::test::find_losses(
                    {{game() / "t.txt", crypto::sha256_hex("G")}}, backup_references(), library);
                EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
            }
            auto end = state();
            EXPECT_EQ(snapshot_contents(end.game), snapshot_contents(start.game)) << round;
            EXPECT_EQ(end.library.entries, start.library.entries) << round;
            EXPECT_TRUE(no_deployment_state()) << round;
            if (HasFailure())
                return;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(Uninstall, AnUnreadableRowStopsEveryDeploymentOperation)
{
    write(mods() / "X/a.txt", "a");
    enable_at("X", 1);
    put_record("Z", {});
    {
        auto db = storage::open_sidecar_db(mods());
        (*db)->exec("UPDATE mod_sidecar SET metadata_json = '{broken' WHERE key = 'Z'");
    }
    std::string text = "模组记录无法读取（Z），为保护游戏文件已停止部署操作。";
    auto before = state();
    auto removed = uninstall("X");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), text);
    auto enabled = enable_mod_deployment(m_context, m_game, mods(), "X");
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), text);
    m_game.mods_dir = mods().string();
    auto restored = restore_game_environment(m_context, m_game);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), text);
    EXPECT_EQ(differences(before, state()), "");
    auto db = storage::open_sidecar_db(mods());
    auto row = storage::select_sidecar(**db, "Z");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, storage::SidecarRow::State::Unreadable);
}

TEST_F(Uninstall, RestoringTheEnvironmentTakesOutEveryRecordNewestFirst)
{
    m_game.mods_dir = mods().string();
    auto empty = restore_game_environment(m_context, m_game);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->message, "当前没有需要还原的已安装模组。");
    EXPECT_EQ(empty->path, game().string());

    write(game() / "t.txt", "G");
    write(mods() / "A/t.txt", "a");
    write(mods() / "B/t.txt", "b");
    write(mods() / "C/t.txt", "c");
    auto start = state();
    enable_at("A", 100);
    enable_at("C", 200);
    enable_at("B", 300);
    // C leaves while B is on top: its claim stays, deferred, and the record
    // is hidden (a tombstone).
    ASSERT_TRUE(uninstall("C"));
    auto c = record("C");
    ASSERT_EQ(c.installed_files.size(), 1u);
    c.hidden = true;
    put_record("C", c);

    auto done = restore_game_environment(m_context, m_game);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, "已还原环境，卸载 2 个模组并恢复备份文件。");
    EXPECT_EQ(snapshot_contents(state().game), snapshot_contents(start.game));
    EXPECT_TRUE(no_deployment_state());
    auto again = restore_game_environment(m_context, m_game);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, "当前没有需要还原的已安装模组。");

    m_game.mods_dir.reset();
    EXPECT_EQ(restore_game_environment(m_context, m_game).error(), "当前游戏还没有配置模组目录。");
    m_game.mods_dir = m_tree.path("missing").string();
    EXPECT_EQ(restore_game_environment(m_context, m_game).error(), "模组目录不存在。");
}

TEST(EnvironmentOrder, NewestThenLaterInTheOrderThenGreaterName)
{
    storage::SidecarMap records;
    auto at = [](std::optional<std::uint64_t> time) {
        model::SidecarModMetadata r;
        r.last_enabled_unix = time;
        return r;
    };
    records["Old"] = at(1);
    records["Listed1"] = at(5);
    records["Listed2"] = at(5);
    records["Unlisted"] = at(5);
    records["Never"] = at(std::nullopt);
    records["Newest"] = at(9);
    auto order = environment_restore_order({"Listed1", "Listed2.disabled"}, records);
    EXPECT_EQ(order, (std::vector<std::string> {"Newest", "Unlisted", "Listed2", "Listed1", "Old", "Never"}));
}

// A stack of three on one target, then every file call of the uninstalls
// failed in turn and the process ended at each: the failure is answered, no
// original is lost, and the retry (or the next start) ends where the game
// began.
class UninstallSweep : public Uninstall {
protected:
    void prepare()
    {
        reset_dirs();
        write(game() / "Data/t.esp", "G");
        write(game() / "Other/keep.txt", "keep");
        for (auto const& name : {"A", "B", "C"}) {
            write(mods() / name / "Data/t.esp", name);
            write(mods() / name / "New/Deep/n.txt", name);
        }
        set_mode("A", "copy");
        set_mode("B", "hard_link");
        m_start = state();
        m_library = library_hashes();
        enable_at("A", 1);
        enable_at("B", 2);
        enable_at("C", 3);
    }

    void run()
    {
        for (auto const& name : {"B", "C", "A"}) {
            m_answer = uninstall(name);
            if (!m_answer)
                return;
        }
    }

    void check(std::string const& round)
    {
        auto losses = korvel::test::find_losses(
            {{game() / "Data/t.esp", crypto::sha256_hex("G")}}, backup_references(), m_library);
        EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
        m_layer.reset();
        auto settled = settle_deploy_journal(m_context, m_game.id);
        ASSERT_TRUE(settled) << round << ": " << settled.error();
        losses = korvel::test::find_losses(
            {{game() / "Data/t.esp", crypto::sha256_hex("G")}}, backup_references(), m_library);
        EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
        run();
        ASSERT_TRUE(m_answer) << round << ": " << m_answer.error();
        auto end = state();
        EXPECT_EQ(snapshot_contents(end.game), snapshot_contents(m_start.game)) << round;
        EXPECT_EQ(end.library.entries, m_start.library.entries) << round;
        EXPECT_TRUE(no_deployment_state()) << round;
    }

    // Files of the storage root that neither a record nor the open journal
    // names: a backup set, journal or displaced file left unaccounted for.
    std::vector<std::string> unaccounted()
    {
        std::set<fs::path> named;
        for (auto const& [target, backup] : backup_references())
            named.insert(deploy::normal(backup));
        std::vector<std::string> out;
        for (auto const& [relative, entry] : korvel::test::snapshot_tree(store()).entries) {
            if (entry.type != FileType::Directory && !named.contains(deploy::normal(store() / relative)))
                out.push_back(relative);
        }
        return out;
    }

    State m_start;
    std::map<fs::path, std::string> m_library;
    Result<std::vector<std::string>> m_answer;
};

// The record writes of the uninstalls failed in turn, the k-th write of any
// database failing as a failing disk's would: no original is lost;
// once the next start has settled the journal, the storage root holds nothing
// a record does not name; and the retry gives back the game inode for inode.
TEST_F(UninstallSweep, EveryFailedRecordWriteLeavesNothingUnaccounted)
{
    korvel::test::FaultSqliteVfs vfs;
    for (int code : {SQLITE_IOERR_WRITE}) {
        int rounds = 0;
        for (int k = 1;; k += korvel::test::sweep_stride()) {
            std::string const round = "sqlite error " + std::to_string(code) + " at write " + std::to_string(k);
            m_layer.reset();
            vfs.reset();
            prepare();
            m_layer.reset();
            vfs.reset();
            vfs.fail_at(k, code);
            run();
            bool const reached = vfs.writes() >= k;
            vfs.reset();
            rounds = k;
            // A failed write is answered, unless all it wrote stands anyway.
            if (reached && m_answer) {
                EXPECT_TRUE(no_deployment_state()) << round << ": answered success with a record left";
            }
            auto losses = korvel::test::find_losses(
                {{game() / "Data/t.esp", crypto::sha256_hex("G")}}, backup_references(), m_library);
            EXPECT_TRUE(losses.empty()) << round << ": " << losses.front();
            auto settled = settle_deploy_journal(m_context, m_game.id);
            ASSERT_TRUE(settled) << round << ": " << settled.error();
            auto left = unaccounted();
            EXPECT_TRUE(left.empty()) << round << ": " << left.front();
            run();
            ASSERT_TRUE(m_answer) << round << ": " << m_answer.error();
            auto end = state();
            EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(m_start.game, end.game)), "") << round;
            EXPECT_EQ(end.library.entries, m_start.library.entries) << round;
            EXPECT_TRUE(no_deployment_state()) << round;
            left = unaccounted();
            EXPECT_TRUE(left.empty()) << round << ": " << left.front();
            if (!reached || HasFailure())
                break;
        }
        EXPECT_GT(rounds, 5);
        RecordProperty("record_write_rounds", rounds);
        if (HasFailure())
            return;
    }
}

TEST_F(UninstallSweep, EveryFailedCallIsAnsweredAndTheRetryFinishes)
{
    for (int error_number : {EIO}) {
        int rounds = korvel::test::sweep_failures(m_layer, error_number,
            {[&] {
                 m_layer.reset();
                 prepare();
                 m_layer.reset();
             },
                [&] { run(); },
                [&](int k, bool) {
                    check("errno " + std::to_string(error_number) + " at call " + std::to_string(k));
                }});
        EXPECT_GT(rounds, 20);
        if (HasFailure())
            return;
    }
}

TEST_F(UninstallSweep, EveryCrashIsFinishedByTheNextStart)
{
    int rounds = korvel::test::sweep_crashes(m_layer,
        {[&] {
             m_layer.reset();
             prepare();
             m_layer.reset();
         },
            [&] { run(); }, [&](int k, bool) { check("crash at call " + std::to_string(k)); }});
    EXPECT_GT(rounds, 20);
    RecordProperty("crash_rounds", rounds);
}

}
}

namespace korvel::deploy {
namespace {

// The device a folder lies on; none when it cannot be read.
std::optional<dev_t> device_of(fs::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_dev;
}

// Seeded runs of enables, disables, enables again of mods whose older claims
// still wait, and environment restores, over four mods that share four
// targets: a small model (the latest-enabled claimant's file, else the
// game's own) predicts every target after every step, and a last restore
// gives back the game as it began.
//
// The runs live in memory: on a disk the syncs every step owes its journal,
// backups and records cost tens of milliseconds each, and six thousand steps
// would take minutes.
class UninstallSequences : public Uninstall {
protected:
    UninstallSequences()
        : Uninstall(memory_folder())
    {
    }

    static fs::path memory_folder()
    {
        std::error_code error;
        fs::path const shm = "/dev/shm";
        return fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
    }

    // `elsewhere`: a folder on another device, where the last mod's files
    // live (the mods folder links to it), so it is placed by copy.
    void run(std::optional<fs::path> const& elsewhere)
    {
        constexpr unsigned kSequences = 200;
        constexpr int kSteps = 30;
        std::vector<std::string> const names = {"M0", "M1", "M2", "M3"};
        std::vector<std::string> const targets = {"Data/t0.esp", "Data/t1.esp", "New/t2.txt", "t3.txt"};
        std::vector<std::string> const modes = {"copy", "hard_link", "none"};
        m_game.mods_dir = mods().string();
        std::size_t reenabled = 0;
        std::size_t refused = 0;
        for (unsigned seed = 1; seed <= kSequences; ++seed) {
            std::mt19937 random(seed);
            // The fault layer logs every call; kept for all runs, its log
            // alone would cost more than the runs.
            m_layer.reset();
            reset_dirs();
            (void)fs::remove(store() / "mod-install-modes.json");
            write(game() / targets[0], "G0");
            write(game() / targets[1], "G1");
            std::vector<korvel::test::OriginalFile> originals = {
                {game() / targets[0], crypto::sha256_hex("G0")}, {game() / targets[1], crypto::sha256_hex("G1")}};
            if (elsewhere) {
                fs::remove_all(*elsewhere / names.back());
                fs::create_directories(*elsewhere / names.back());
                fs::create_directory_symlink(*elsewhere / names.back(), mods() / names.back());
            }
            std::map<std::string, std::vector<std::size_t>> claims;
            std::map<std::string, std::string> mode_of;
            for (auto const& name : names) {
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    if (random() % 2 == 0 || (t == 3 && claims[name].empty())) {
                        claims[name].push_back(t);
                        write(mods() / name / targets[t], name + " " + targets[t]);
                    }
                }
                auto mode = modes[random() % modes.size()];
                mode_of[name] = mode;
                if (mode != "none")
                    set_mode(name, mode);
                else
                    ASSERT_TRUE(set_mod_install_mode(m_context, "g1", name, std::nullopt));
            }
            auto library = library_hashes();
            if (elsewhere) {
                for (auto const& [path, sha] : korvel::test::file_hashes(*elsewhere / names.back()))
                    library[path] = sha;
            }
            auto start = state();
            std::map<std::string, std::uint64_t> enabled_at;
            std::uint64_t clock = 0;
            for (int step = 0; step < kSteps; ++step) {
                auto const& name = names[random() % names.size()];
                std::string what;
                if (random() % 10 == 0) {
                    what = "restore";
                    auto done = restore_game_environment(m_context, m_game);
                    ASSERT_TRUE(done) << seed << "/" << step << ": " << done.error();
                    enabled_at.clear();
                } else if (enabled_at.contains(name)) {
                    what = "disable " + name;
                    auto done = uninstall(name);
                    ASSERT_TRUE(done) << seed << "/" << step << ": " << done.error();
                    enabled_at.erase(name);
                } else {
                    bool waiting = !record(name).installed_files.empty();
                    what = (waiting ? "enable again " : "enable ") + name;
                    auto done = enable_mod_deployment(m_context, m_game, mods(), name);
                    if (elsewhere && name == names.back() && mode_of[name] == "hard_link") {
                        // A strict link cannot cross devices: refused, nothing changes.
                        ASSERT_FALSE(done) << seed << "/" << step;
                        ++refused;
                    } else {
                        ASSERT_TRUE(done) << seed << "/" << step << " (" << what << "): " << done.error();
                        enabled_at[name] = ++clock;
                        reenabled += waiting;
                    }
                }
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    std::optional<std::string> top;
                    std::uint64_t best = 0;
                    for (auto const& [mod, time] : enabled_at) {
                        if (std::ranges::find(claims[mod], t) != claims[mod].end() && time > best) {
                            best = time;
                            top = mod;
                        }
                    }
                    std::string expected = top ? *top + " " + targets[t] : t < 2 ? "G" + std::to_string(t)
                                                                                 : "";
                    EXPECT_EQ(at(targets[t]), expected)
                        << "seed " << seed << " step " << step << " (" << what << ") " << targets[t];
                }
                auto losses = korvel::test::find_losses(originals, backup_references(), library);
                EXPECT_TRUE(losses.empty()) << seed << "/" << step << ": " << losses.front();
                if (HasFailure())
                    return;
            }
            auto done = restore_game_environment(m_context, m_game);
            ASSERT_TRUE(done) << done.error();
            auto end = state();
            EXPECT_EQ(snapshot_contents(end.game), snapshot_contents(start.game)) << "seed " << seed;
            EXPECT_EQ(end.library.entries, start.library.entries) << "seed " << seed;
            EXPECT_TRUE(korvel::test::find_losses(originals, backup_references(), library).empty()) << seed;
            EXPECT_TRUE(no_deployment_state()) << "seed " << seed;
            if (HasFailure())
                return;
        }
        // The runs reached the case they are for.
        EXPECT_GT(reenabled, kSequences);
        if (elsewhere) {
            EXPECT_GT(refused, 0u);
        }
    }
};

TEST_F(UninstallSequences, EveryTargetIsWhatTheModelPredicts)
{
    run(std::nullopt);
}

TEST_F(UninstallSequences, WithOneModOnAnotherDevice)
{
    auto here = device_of(m_tree.root());
    auto system_temp = fs::temp_directory_path();
    auto there = device_of(system_temp);
    if (!here || !there || *here == *there)
        GTEST_SKIP() << "the system temp folder " << system_temp << " and " << m_tree.root()
                     << " are on one device: no second device for the mod";
    korvel::test::TempTree other(system_temp);
    run(other.root());
}

}
}
