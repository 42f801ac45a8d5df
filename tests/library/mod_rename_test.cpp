/*
 * Exercises renaming and duplicating a mod against real folders, a real record database and the
 * game registry. A mod is known by its file name on disk and by a record key, which is that name
 * without a ".disabled" suffix; install mode, pak assignments, order entries, backup sets and
 * claims of other mods hang on one or the other. The tests set these up, run one operation and
 * read each store back, so that a rename is seen to carry everything along, a copy to own nothing
 * deployed, and a refusal or failure to leave things as they were.
 */
#include "library/mod_rename.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deploy/deploy_fixture.h"
#include "deploy/enable.h"
#include "deploy/install_modes.h"
#include "deploy/pak_assignments.h"
#include "deploy/uninstall.h"
#include "platform/folders.h"
#include "storage/game_registry.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

constexpr char const* kHeld = "新的模组文件名仍被一个已删除模组的记录占用，它在游戏目录中还有部署的文件。";

// Registers two games: the fixture's own game with a mods folder, and "bare" without one for the
// refusal that needs it. The constructor runs before each test, so the tests start from the same
// order list.
class ModRename : public deploy::test_support::DeployFixture {
protected:
    ModRename()
    {
        m_game.mods_dir = mods().string();
        model::UserGame game;
        game.id = m_game.id;
        game.name = "Bar";
        game.install_dir = m_game.install_dir;
        game.mods_dir = m_game.mods_dir;
        // "a" stands in the list twice on purpose: a rename has to rewrite both entries, not just
        // the first one it meets.
        game.mod_order = {"a", "b.disabled", "a"};
        model::UserGame bare;
        bare.id = "bare";
        bare.name = "Bare";
        // A constructor cannot use ASSERT, which returns from the function, so a failed save is
        // reported with EXPECT.
        EXPECT_TRUE(storage::save_user_games(m_context, {game, bare}));
    }

    Result<model::MessageResult> rename(std::string const& from, std::string const& to)
    {
        return rename_mod(m_context, m_game.id, from, to);
    }
    Result<model::MessageResult> duplicate(std::string const& from, std::string const& to)
    {
        return duplicate_mod(m_context, m_game.id, from, to);
    }
    // Reads the registry afresh from storage and takes the first game, which is m_game because the
    // constructor saves it ahead of "bare". A failed load is reported and gives an empty list.
    std::vector<std::string> mod_order()
    {
        auto games = storage::load_user_games(m_context);
        EXPECT_TRUE(games) << games.error();
        return games ? games->front().mod_order : std::vector<std::string> {};
    }
    // Keys the hashes by path below the root, so that two trees in different folders compare equal
    // when their contents do.
    static std::map<std::string, std::string> relative_hashes(fs::path const& root)
    {
        std::map<std::string, std::string> out;
        for (auto const& [path, sha] : korvel::test::file_hashes(root))
            out[path.lexically_relative(root).generic_string()] = sha;
        return out;
    }
    // Builds an enabled record with a name and, if wanted, a sequence number; what a test does not
    // set stays at its default.
    model::SidecarModMetadata named(std::string name, std::optional<std::uint32_t> sequence = std::nullopt)
    {
        model::SidecarModMetadata r;
        r.name = std::move(name);
        r.sequence = sequence;
        r.enabled = true;
        return r;
    }
};

TEST_F(ModRename, RefusalsChangeNothing)
{
    write(mods() / "a" / "x.txt", "a");
    write(mods() / "b.pak", "b");
    put_record("a", named("A"));
    // A deleted mod whose record still holds the backup of a game file.
    auto gone = named("Gone");
    // Hidden, with an installed file that has a backup: this is what makes the key "held"
    // unavailable. No file of that name lies in the mods folder, so only the record can cause the
    // refusal.
    gone.hidden = true;
    model::SidecarInstalledFile placed;
    placed.original_path = "x.txt";
    placed.target_path = (game() / "x.txt").string();
    placed.backup_path = "/backups/x.txt";
    gone.installed_files = {placed};
    put_record("held", gone);
    (void)mod_order(); // the registry's first load sets its managed folders up
    // Taken once, before all cases, and compared once after them, so a change made by any refused
    // call shows up at the end.
    auto const before = state();
    struct Case {
        std::string from;
        std::string to;
        std::string error;
    };
    // The rows cover blank targets, names already taken, sources that are not a direct entry of
    // the mods folder, and malformed targets. " b.pak " shows that the target is trimmed before
    // the check for an existing name, while in "c .disabled" the blank sits before the suffix and
    // is refused.
    std::vector<Case> cases = {
        {"a", "", "新的文件名不能为空。"},
        {"a", "   ", "新的文件名不能为空。"},
        {"a", "b.pak", "新的模组文件名已存在。"},
        {"a", " b.pak ", "新的模组文件名已存在。"},
        {"a", "a", "新的模组文件名已存在。"},
        // b.pak keeps its record under the key both names share.
        {"a", "b.pak.disabled", "新的模组文件名已存在。"},
        {"gone", "c", "目标模组不存在。"},
        {"../mods/a", "c", "目标模组不存在。"},
        {"a/x.txt", "c", "目标模组不存在。"},
        {"..", "c", "目标模组不存在。"},
        {"..disabled", "c", "目标模组不存在。"},
        {"C:a", "c", "目标模组不存在。"},
        {"a", "..", "文件名不能是“..”。"},
        {"a", "..disabled", "无效的模组文件名：「..disabled」"},
        {"a", "c .disabled", "模组文件名首尾不能有空白：「c .disabled」"},
        {"a", "held", kHeld},
        {"a", "held.disabled", kHeld},
    };
    // Adds one case for each of the nine characters, such as "c:d" and "c|d".
    for (char bad : std::string("\\/:*?\"<>|"))
        cases.push_back({"a", fmt::format("c{}d", bad), "文件名包含 Windows 不允许的字符。"});
    // Both operations must give the same answer for the same pair of names, so each case runs
    // through both.
    for (auto const& c : cases) {
        EXPECT_EQ(rename(c.from, c.to).error(), c.error) << c.from << " -> " << c.to;
        EXPECT_EQ(duplicate(c.from, c.to).error(), c.error) << c.from << " -> " << c.to;
    }
    // A copy under the source's other form would share the source's record.
    EXPECT_EQ(duplicate("a", "a.disabled").error(), "新的模组文件名已存在。");
    // An empty difference text means that nothing changed in what state() covers; the order list
    // is compared on its own below.
    EXPECT_EQ(differences(before, state()), "");
    EXPECT_EQ(rename_mod(m_context, "nope", "a", "c").error(), "未找到对应的游戏。");
    EXPECT_EQ(duplicate_mod(m_context, "bare", "a", "c").error(), "当前游戏还没有配置模组目录。");
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"a", "b.disabled", "a"}));
}

TEST_F(ModRename, TheInstallModeAndThePaksFollowTheRecordKey)
{
    write(mods() / "a" / "x.pak", "a");
    ASSERT_TRUE(deploy::set_mod_install_mode(m_context, m_game.id, "a", std::string("copy")));
    // The update callback changes the map in place; the returned success lets the change be
    // stored, and the lookups below read it back.
    ASSERT_TRUE(deploy::update_pak_assignments(m_context, [&](deploy::PakAssignmentMap& map) -> Result<void> {
        deploy::record_mod_pak_files(map, m_game.id, "a", {"Paks/z_001.pak"});
        return {};
    }));
    // Both helpers read from storage on each call, so they show what the last operation wrote.
    // They dereference the result directly and so expect the read to succeed.
    auto mode_of = [&](std::string const& name) { return *deploy::lookup_install_mode(m_context, m_game.id, name); };
    auto paks_of = [&](std::string const& name) {
        return deploy::recorded_pak_files(*deploy::read_pak_assignments(m_context), m_game.id, name);
    };

    // One step changes the name and adds the suffix. The mode is then found under "b" and the paks
    // through "b.disabled", since the suffix is no part of the key. Nothing may be left under "a".
    ASSERT_TRUE(rename("a", "b.disabled"));
    EXPECT_EQ(mode_of("b"), deploy::InstallMode::Copy);
    EXPECT_EQ(mode_of("a"), deploy::InstallMode::None);
    EXPECT_EQ(paks_of("b.disabled"), (std::vector<deploy::RecordedPakFile> {{"Paks", "z_001.pak"}}));
    EXPECT_TRUE(paks_of("a").empty());

    // A copy is deployed the way its original is; the paks stay the original's.
    ASSERT_TRUE(duplicate("b.disabled", "c"));
    EXPECT_EQ(mode_of("c"), deploy::InstallMode::Copy);
    EXPECT_EQ(mode_of("b"), deploy::InstallMode::Copy);
    EXPECT_TRUE(paks_of("c").empty());
}

// Follows one mod through a rename, then a switched-off mod, then a change of the suffix alone,
// checking file, record and order list after the steps that touch them.
TEST_F(ModRename, MovesTheFileTheRecordAndTheOrderEntry)
{
    write(mods() / "a" / "x.txt", "a");
    write(mods() / "b.disabled", "b");
    put_record("a", named("A", 1));
    auto b = named("B", 2);
    b.enabled = false;
    put_record("b", b);
    // Unlike the held record in RefusalsChangeNothing, this one lists no installed files, so it
    // does not block the name "c" and is overwritten.
    put_record("c", named("stale record of a mod that is gone"));

    // The blanks round the new name are trimmed: the answer's path, the folder, the key and the
    // order entries all say "c".
    auto answer = rename("a", "  c  ");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "模组已重命名。");
    EXPECT_EQ(answer->path, (mods() / "c").string());
    EXPECT_EQ(m_tree.read((mods() / "c" / "x.txt").string()), "a");
    EXPECT_FALSE(fs::exists(mods() / "a"));
    // The moved record replaces what was stored under the new key, and keeps its place.
    EXPECT_EQ(records().count("a"), 0u);
    EXPECT_EQ(record("c"), named("A", 1));
    // Both "a" entries became "c" at their old places, and the entry between them was not touched.
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"c", "b.disabled", "c"}));

    // A switched-off mod keeps its suffix and its state; its key follows the name.
    ASSERT_TRUE(rename("b.disabled", "d.disabled"));
    EXPECT_EQ(records().count("b"), 0u);
    // The whole record is compared, so the sequence 2 and the switched-off state must survive the
    // change of key.
    EXPECT_EQ(record("d"), b);
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"c", "d.disabled", "c"}));

    // Adding the suffix leaves the key as it was, and `enabled` as stored.
    ASSERT_TRUE(rename("c", "c.disabled"));
    EXPECT_TRUE(fs::exists(mods() / "c.disabled" / "x.txt"));
    EXPECT_EQ(record("c"), named("A", 1));
}

TEST_F(ModRename, ARecordThatDoesNotReadMovesAsItIs)
{
    write(mods() / "a.pak", "a");
    {
        // Writes the row with plain SQL, because the text is not valid JSON and could not come
        // from a record. The block closes this database handle before the rename opens its own.
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db);
        (*db)->exec("INSERT INTO mod_sidecar (key, metadata_json, updated_at) VALUES ('a.pak', '{broken', 0)");
    }
    ASSERT_TRUE(rename("a.pak", "b.pak"));
    auto db = storage::open_sidecar_db(mods());
    ASSERT_TRUE(db);
    // The broken row must now be listed under the new key and no other, which shows that the
    // rename moves the stored text without having to parse it.
    EXPECT_EQ(storage::unreadable_sidecar_keys(**db).value(), std::vector<std::string> {"b.pak"});
    // A copy of it would start from nothing: refused, and the copy taken away.
    auto copy = duplicate("b.pak", "c.pak");
    ASSERT_FALSE(copy);
    EXPECT_TRUE(copy.error().starts_with("模组 b.pak 的 sidecar 记录无法解析，无法复制：")) << copy.error();
    EXPECT_FALSE(fs::exists(mods() / "c.pak"));
}

// Lets the record step fail after the file step, for rename and copy alike, and checks that the
// file step is undone.
TEST_F(ModRename, AFailedRecordMoveRenamesTheFileBack)
{
    write(mods() / "a.pak", "a");
    // The database cannot be opened where a folder stands in its place.
    fs::create_directories(mods() / storage::kSidecarDbFileName);
    auto answer = rename("a.pak", "b.pak");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("更新 MOD 元数据失败：")) << answer.error();
    // The end of the message reports that the file was renamed back, so a caller can tell this
    // from a failure that left the mod under its new name.
    EXPECT_TRUE(answer.error().ends_with("；文件回滚=成功")) << answer.error();
    EXPECT_EQ(m_tree.read((mods() / "a.pak").string()), "a");
    EXPECT_FALSE(fs::exists(mods() / "b.pak"));
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"a", "b.disabled", "a"}));

    // A copy whose record cannot be written is taken away again.
    auto copy = duplicate("a.pak", "b.pak");
    ASSERT_FALSE(copy);
    // The prefix belongs to a failure in copying files. Its absence shows that the files were
    // copied and a later step failed.
    EXPECT_FALSE(copy.error().starts_with("复制 MOD 失败")) << copy.error();
    EXPECT_FALSE(fs::exists(mods() / "b.pak"));
}

// A copy takes over the descriptive fields, such as type and description, but gets a name of its
// own with "副本" added, no sequence number, and starts switched off.
TEST_F(ModRename, ACopyTakesTheWholeTreeAndARecordOfItsOwn)
{
    write(mods() / "a" / "x.txt", "x");
    write(mods() / "a" / "deep" / "er" / "y.txt", "y");
    write(mods() / "plain.pak", "p");
    auto a = named("Hats", 4);
    a.type = "贴图";
    a.description = "hats";
    put_record("a", a);

    auto answer = duplicate("a", "a2");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->message, "模组已复制。");
    EXPECT_EQ(answer->path, (mods() / "a2").string());
    EXPECT_EQ(relative_hashes(mods() / "a2"), relative_hashes(mods() / "a"));
    auto copy = record("a2");
    EXPECT_EQ(copy.name, "Hats 副本");
    EXPECT_EQ(copy.sequence, std::nullopt);
    EXPECT_EQ(copy.enabled, false);
    EXPECT_EQ(copy.type, "贴图");
    EXPECT_EQ(copy.description, "hats");
    // The original's record must stay as it was, including its sequence 4 and its enabled state.
    EXPECT_EQ(record("a"), a);
    // The copy is not placed in the order.
    EXPECT_EQ(mod_order(), (std::vector<std::string> {"a", "b.disabled", "a"}));

    // The target's suffix is left out of the copy's key, so the record is read under "a3".
    ASSERT_TRUE(duplicate("a", "a3.disabled"));
    EXPECT_EQ(record("a3").enabled, false);

    // No record, no record for the copy; a blank name stays as it is.
    ASSERT_TRUE(duplicate("plain.pak", "plain2.pak"));
    EXPECT_EQ(m_tree.read((mods() / "plain2.pak").string()), "p");
    EXPECT_EQ(records().count("plain2.pak"), 0u);
    // Two blanks count as no name: adding the copy suffix would turn them into a name that looks
    // real.
    put_record("plain.pak", named("  "));
    ASSERT_TRUE(duplicate("plain.pak", "plain3.pak"));
    EXPECT_EQ(record("plain3.pak").name, "  ");
}

// A copy of a deployed mod owns nothing in the game: switching it off or
// deleting it leaves the game folder and the original's backups as they are.
TEST_F(ModRename, ACopyOfADeployedModOwnsNoneOfItsFiles)
{
    // The game already has this file, so deploying A must back it up; New/a.txt has no counterpart
    // and is simply added.
    write(game() / "Data" / "shared.esp", "game's own");
    write(mods() / "A" / "Data" / "shared.esp", "A");
    write(mods() / "A" / "New" / "a.txt", "new");
    ASSERT_TRUE(deploy::enable_mod_deployment(m_context, m_game, mods(), "A"));
    auto original = record("A");
    // Set by hand so that the copy can be seen to drop it; the record is written back before the
    // duplicate reads it.
    original.qv_uuid = "qv-1";
    put_record("A", original);
    // Without installed files in the original, the empty lists expected of the copy would prove
    // nothing.
    ASSERT_FALSE(original.installed_files.empty());
    ASSERT_EQ(m_tree.read((game() / "Data" / "shared.esp").string()), "A");

    ASSERT_TRUE(duplicate("A", "B"));
    auto copy = record("B");
    EXPECT_TRUE(copy.installed_files.empty());
    EXPECT_TRUE(copy.replaced_roots.empty());
    EXPECT_TRUE(copy.created_dirs.empty());
    EXPECT_EQ(copy.qv_uuid, std::nullopt);
    EXPECT_EQ(copy.enabled, false);

    // Taken after the copy was made and before it is switched off, so the comparison covers the
    // uninstall and the deletion of B.
    auto const before = korvel::test::snapshot_tree(game());
    auto const backups = korvel::test::snapshot_tree(store());
    auto off = deploy::uninstall_mod_files(m_context, m_game, mods(), "B");
    ASSERT_TRUE(off) << off.error();
    // Deletes B the long way, first its files and then its record, to show that neither step
    // reaches what A owns.
    ASSERT_TRUE(platform::remove_path(mods() / "B"));
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db && storage::delete_sidecar(**db, "B"));
    }
    EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(before, korvel::test::snapshot_tree(game()))), "");
    EXPECT_EQ(korvel::test::describe_diff(korvel::test::diff_snapshots(backups, korvel::test::snapshot_tree(store()))), "");
    EXPECT_EQ(record("A"), original);
}

}
}

namespace korvel::library {
namespace {

// A renamed mod that lies over another by copy keeps its backup set under its
// new name: switching both off afterwards puts the game file back and leaves
// no backup behind.
TEST_F(ModRename, ARenameMovesTheBackupSetsAndClaimsOfAnOverlappingMod)
{
    // Three layers over one path: the game's file, then A, then B on top. B's backup is therefore
    // A's file, and A's backup is the game's.
    write(game() / "Data" / "shared.esp", "game's own");
    write(mods() / "A" / "Data" / "shared.esp", "A");
    write(mods() / "B" / "Data" / "shared.esp", "B");
    // Copy mode is set before either mod is enabled, since this test is about backups taken when
    // real files are replaced.
    for (auto name : {"A", "B"})
        ASSERT_TRUE(deploy::set_mod_install_mode(m_context, m_game.id, name, std::string("copy")));
    ASSERT_TRUE(deploy::enable_mod_deployment(m_context, m_game, mods(), "A"));
    ASSERT_TRUE(deploy::enable_mod_deployment(m_context, m_game, mods(), "B"));
    ASSERT_EQ(m_tree.read((game() / "Data" / "shared.esp").string()), "B");
    // Backup sets lie in one folder per mod under the game's id, so a rename has to move the
    // folder "B" to "B2" as well as the record.
    auto const replacements = store() / "mod-replacements" / m_game.id;
    ASSERT_TRUE(fs::exists(replacements / "B"));

    auto renamed = rename("B", "B2");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_FALSE(fs::exists(replacements / "B"));
    // The paths stored in the record must point into the moved folder and exist there; a path
    // still naming "B" would leave the uninstall without its backup.
    for (auto const& entry : record("B2").installed_files) {
        ASSERT_TRUE(entry.backup_path);
        // The slash at the end keeps a folder that merely begins with "B2" from passing as the
        // right one.
        EXPECT_TRUE(entry.backup_path->starts_with((replacements / "B2").string() + "/")) << *entry.backup_path;
        EXPECT_TRUE(fs::exists(*entry.backup_path)) << *entry.backup_path;
    }

    // The upper mod goes first: B2 gives back A's file, then A gives back the game's own.
    for (auto name : {"B2", "A"}) {
        auto off = deploy::uninstall_mod_files(m_context, m_game, mods(), name);
        ASSERT_TRUE(off) << name << ": " << off.error();
    }
    EXPECT_EQ(m_tree.read((game() / "Data" / "shared.esp").string()), "game's own");
    std::vector<std::string> left;
    std::error_code error;
    // The error code form does not throw. If the whole folder is gone, the loop does not run and
    // the list stays empty, which counts as no leftovers.
    for (auto it = fs::recursive_directory_iterator(replacements, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file())
            left.push_back(it->path().lexically_relative(replacements).string());
    EXPECT_EQ(left, std::vector<std::string> {}) << "orphan backups";
}

// A renamed lower mod keeps the claim the mod above holds on its file: when
// the upper one leaves, the lower one's file comes back.
TEST_F(ModRename, TheClaimOnARenamedLowerModFollowsIt)
{
    // Same layering as above, but here the lower mod is renamed while the upper one stays
    // deployed.
    write(game() / "Data" / "shared.esp", "game's own");
    write(mods() / "A" / "Data" / "shared.esp", "A");
    write(mods() / "B" / "Data" / "shared.esp", "B");
    ASSERT_TRUE(deploy::enable_mod_deployment(m_context, m_game, mods(), "A"));
    ASSERT_TRUE(deploy::enable_mod_deployment(m_context, m_game, mods(), "B"));
    // B's entry names A as the owner of the file it covered. This link is what the rename has to
    // rewrite in a record that belongs to another mod.
    ASSERT_EQ(record("B").installed_files.at(0).previous_deployment_owner_key, "A");
    auto renamed = rename("A", "A2");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(record("B").installed_files.at(0).previous_deployment_owner_key, "A2");
    // B leaves after the rename, so the file it gives back must be that of A, now known as A2.
    auto off = deploy::uninstall_mod_files(m_context, m_game, mods(), "B");
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(m_tree.read((game() / "Data" / "shared.esp").string()), "A");
}

}
}
